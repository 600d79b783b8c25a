// Puts the record's buffers back to their state at program start: all zero.
#pragma once
#include <cstring>

#include "record/record.h"

inline void clearRecordBuffers()
{
    std::memset(http_stream, 0, sizeof http_stream);
    std::memset(obraz, 0, sizeof obraz);
    std::memset(typ, 0, sizeof typ);
    std::memset(wersja, 0, sizeof wersja);
    std::memset(info, 0, sizeof info);
}
