// Colour arithmetic for tests of what an operator can tell apart: the WCAG contrast ratio of two colours, and
// colour-vision deficiency simulated (Machado, Oliveira and Fernandes 2009, severity 1) with the difference
// seen measured in CIELAB (delta E 1976).
#pragma once

#include <QColor>
#include <QString>

#include <algorithm>
#include <array>
#include <cmath>

namespace colourvision {

enum class Vision { Normal, Protanopia, Deuteranopia };

inline const char *name(Vision v)
{
    return v == Vision::Normal ? "normal" : v == Vision::Protanopia ? "protanopia" : "deuteranopia";
}

using Linear = std::array<double, 3>;

inline double toLinear(int channel)
{
    const double c = channel / 255.0;
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

inline Linear linear(const QColor &c)
{
    return {toLinear(c.red()), toLinear(c.green()), toLinear(c.blue())};
}

// WCAG 2 relative luminance and contrast ratio (1 to 21).
inline double luminance(const QColor &c)
{
    const Linear l = linear(c);
    return 0.2126 * l[0] + 0.7152 * l[1] + 0.0722 * l[2];
}

inline double contrast(const QColor &a, const QColor &b)
{
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The colour as seen with `vision`, in linear RGB.
inline Linear seen(const QColor &c, Vision vision)
{
    static const double protan[3][3] = {{0.152286, 1.052583, -0.204868},
                                        {0.114503, 0.786281, 0.099216},
                                        {-0.003882, -0.048116, 1.051998}};
    static const double deutan[3][3] = {{0.367322, 0.860646, -0.227968},
                                        {0.280085, 0.672501, 0.047413},
                                        {-0.011820, 0.042940, 0.968881}};
    const Linear l = linear(c);
    if (vision == Vision::Normal)
        return l;
    const double(*m)[3] = vision == Vision::Protanopia ? protan : deutan;
    Linear out{};
    for (int i = 0; i < 3; ++i)
        out[size_t(i)] = std::clamp(m[i][0] * l[0] + m[i][1] * l[1] + m[i][2] * l[2], 0.0, 1.0);
    return out;
}

// CIELAB (D65) of a linear RGB colour.
inline Linear lab(const Linear &l)
{
    const double x = (0.4124 * l[0] + 0.3576 * l[1] + 0.1805 * l[2]) / 0.95047;
    const double y = 0.2126 * l[0] + 0.7152 * l[1] + 0.0722 * l[2];
    const double z = (0.0193 * l[0] + 0.1192 * l[1] + 0.9505 * l[2]) / 1.08883;
    const auto f = [](double t) { return t > 0.008856 ? std::cbrt(t) : 7.787 * t + 16.0 / 116.0; };
    return {116.0 * f(y) - 16.0, 500.0 * (f(x) - f(y)), 200.0 * (f(y) - f(z))};
}

// How far apart two colours look with `vision` (delta E 1976; about 2.3 is just noticeable).
inline double difference(const QColor &a, const QColor &b, Vision vision)
{
    const Linear la = lab(seen(a, vision)), lb = lab(seen(b, vision));
    return std::hypot(la[0] - lb[0], la[1] - lb[1], la[2] - lb[2]);
}

} // namespace colourvision
