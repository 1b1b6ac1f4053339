#pragma once

#include "journal/journal.h"
#include "station/epclistmodel.h"
#include "station/initdata.h"

#include <QString>

#include <memory>

// A list generated from the list settings ([InitData] or the initialisation dialog), made in one pass: the
// settings checked once, here, then the rows and the identity the journal knows the list by, from the same
// checked first EPC.
struct GeneratedList
{
    // Null when the settings are refused.
    std::unique_ptr<EpcListModel> model;
    // Invalid when refused.
    ListIdentity identity;
    // Why nothing was made, in the station's language; empty when made, and when the settings reader had
    // refused the values already (it has told their problem).
    QString refusal;

    bool made() const { return model != nullptr; }
};

// More than MaxListRows rows, a GS1 list past its serial field or with a wrong GTIN, and values the settings
// reader refused (`values.refusal`) make no list.
GeneratedList generateList(const InitDataValues &values);
