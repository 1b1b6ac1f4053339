#pragma once

#include <gs1/scan.h>

#include <QString>

// Why a scan was refused, in the window's language: what was read (its bytes made printable) and what is wrong
// with it. Empty for an accepted scan.
QString scanRefusalText(const gs1::ScanResult &result);

// A scanned text as it may be shown: printable ASCII as it is, GS as <GS>, other bytes as \xHH, cut after
// `limit` bytes.
QString shownScan(const std::string &text, size_t limit = 80);
