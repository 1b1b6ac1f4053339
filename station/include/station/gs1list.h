#pragma once

#include "station/initdata.h"

#include <gs1/epc.h>

#include <QString>

// GS1 lists of the initialisation dialog: SGTIN-96 and GRAI-96 identities whose
// serial counts up by one a row.

// The name of a scheme as config.ini and the journal spell it ("SGTIN-96",
// "GRAI-96"; "Counter" for a counting list).
QString listSchemeName(ListScheme scheme);

// The identity of the first row of a GS1 list (`values.scheme` not Counter). What the operator can get wrong
// (the GTIN and its check digit, the company prefix, the asset type, the serials) is refused, and a reserved
// filter warned of, in the station's language (UTF-8 in the status's texts).
gs1::Status gs1FirstIdentity(const InitDataValues &values, gs1::Identity &out);

// Checks the whole GS1 list of `values` before anything is made: the input
// encodes, and `values.number` serials from the first fit the serial field.
// When accepted, `firstEpc` holds the first EPC.
gs1::Status checkGs1List(const InitDataValues &values, gs1::Epc &firstEpc);
