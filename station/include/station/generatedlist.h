#pragma once

#include "journal/journal.h"
#include "station/epclistmodel.h"
#include "station/initdata.h"

#include <QString>

#include <array>
#include <functional>
#include <memory>
#include <vector>

// The rows of a generated list without a slot per row: each row is made from the nearest of the marks kept every
// MarkRows rows, counted on as the list was. For a front end that only reads the list, in any order, at about
// 12 bytes per MarkRows rows. One reader at a time.
class EpcSeries
{
public:
    static constexpr int MarkRows = 1024;
    // `step` moves an EPC on to the next row's.
    EpcSeries(const unsigned char first[12], int rows, std::function<void(unsigned char *)> step);
    int rowCount() const { return m_rows; }
    // The row's EPC as 24 upper-case hex digits; empty for a row that does not exist.
    QString epcText(int row) const;

private:
    int m_rows;
    std::function<void(unsigned char *)> m_step;
    std::vector<std::array<unsigned char, 12>> m_marks;
    // Where the last call ended: the next row is one step away.
    mutable int m_at = -1;
    mutable std::array<unsigned char, 12> m_epc{};
};

// A list generated from the list settings ([InitData] or the initialisation dialog), made in one pass: the
// settings checked once, here, then the rows and the identity the journal knows the list by, from the same
// checked first EPC.
struct GeneratedList
{
    // Null when the settings are refused, and when only the series was asked for.
    std::unique_ptr<EpcListModel> model;
    // Made in place of the model when asked for (see generateList).
    std::unique_ptr<EpcSeries> series;
    // Invalid when refused.
    ListIdentity identity;
    // Why nothing was made, in the station's language; empty when made, and when the settings reader had
    // refused the values already (it has told their problem).
    QString refusal;

    bool made() const { return model != nullptr || series != nullptr; }
};

// More than MaxListRows rows, a GS1 list past its serial field or with a wrong GTIN, and values the settings
// reader refused (`values.refusal`) make no list. `series`: the rows as an EpcSeries rather than a model, for a
// front end without a table to show.
GeneratedList generateList(const InitDataValues &values, bool series = false);
