#pragma once

#include "epcis/epcisevent.h"

#include <QByteArray>
#include <QString>

#include <memory>

class QIODevice;

namespace Epcis {

// Writes one EPCIS 2.0 document to a device as the events come, so an export of any
// length holds one event at a time: begin(), write() per event, finish(). After a
// failure to write, the calls do nothing and ok() is false.
class Writer
{
public:
    virtual ~Writer() = default;
    virtual void begin(const QDateTime &creationDate) = 0;
    virtual void write(const Event &event) = 0;
    // Ends the document and hands the rest to the device.
    virtual void finish() = 0;
    virtual bool ok() const = 0;
    QString errorText() const;

protected:
    explicit Writer(QIODevice *out) : m_out(out) {}
    QIODevice *m_out;
};

std::unique_ptr<Writer> makeWriter(Format format, QIODevice *out);

} // namespace Epcis
