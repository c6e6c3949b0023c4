// The component filter table of the logger.
#include "KQLogComponentTable.h"

#include "KQLogging.h"

// Each row pairs the filter name accepted in settings with its bits and the name the writers
// print; "ALL" prints as "---" and CSOD as "CSO_HPPD". getComponentString returns the display name
// of the first row whose bits equal the component exactly. The count below comes from the array
// size, so adding a row needs no other change.
const KQLogComponentName kKQLogComponentTable[] = {
    {"POOL", KQLogging::POOL, "POOL"},
    {"RETRY", KQLogging::RETRY, "RETRY"},
    {"XML", KQLogging::XML, "XML"},
    {"API", KQLogging::API, "API"},
    {"NET", KQLogging::NET, "NET"},
    {"TRANSACTION", KQLogging::TRANSACTION, "TRANSACTION"},
    {"PACKET", KQLogging::PACKET, "PACKET"},
    {"EXCEPTION", KQLogging::EXCEPTION, "EXCEPTION"},
    {"REFS", KQLogging::REFS, "REFS"},
    {"DODE", KQLogging::DODE, "DODE"},
    {"STREAM", KQLogging::STREAM, "STREAM"},
    {"CSOD", KQLogging::CSOD, "CSO_HPPD"},
    {"CSO", KQLogging::CSO, "CSO"},
    {"CORE", KQLogging::CORE, "CORE"},
    {"QDN", KQLogging::QDN, "QDN"},
    {"MD5", KQLogging::MD5, "MD5"},
    {"SHA", KQLogging::SHA, "SHA"},
    {"LIB", KQLogging::LIB, "LIB"},
    {"CSO_TRANSACTIONS", KQLogging::CSO_TRANSACTIONS, "CSO_TRANSACTIONS"},
    {"CSO_STORAGE_UNIT", KQLogging::CSO_STORAGE_UNIT, "CSO_STORAGE_UNIT"},
    {"SCRATCH", KQLogging::SCRATCH, "SCRATCH"},
    {"CSO_REPLICATOR", KQLogging::CSO_REPLICATOR, "CSO_REPLICATOR"},
    {"ALL", KQLogging::ALL, "---"},
    {"APP", KQLogging::APP, "APP"},
};

const int kKQLogComponentCount = sizeof(kKQLogComponentTable) / sizeof(kKQLogComponentTable[0]);
