// Headers of new files made ahead of need: a file created in a burst (an unpacked archive, a
// copied folder) takes one that is ready instead of drawing its key and sealing its header on
// the way. The stock serves one master key at a time and is refilled on a helper thread; its
// file keys, and the copy of the master key it seals them under, are in locked key memory and
// wiped when taken or dropped.
#pragma once

#include <cstdint>
#include <string>

#include "core/format/VaultFileFormat.h"

namespace tsn {

// BuildNewFileHeader with the system's chunk size, from the stock when it holds headers sealed
// under `masterKey`. A create under another key turns the stock to that key.
bool TakeNewFileHeader(const uint8_t (&masterKey)[32], uint8_t (&fileKey)[32],
                       uint8_t (&header)[kVaultHeaderSize], std::string& err);

// Wipes the stock and its copy of the master key (a vault that is unmounted); the next create
// starts it again.
void DropNewFileHeaders();

// Headers ready now, for tests.
size_t NewFileHeadersReady();

}  // namespace tsn
