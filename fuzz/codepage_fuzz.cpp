// Code page 437 and UTF-8: every code page 437 text survives the way to
// UTF-8 and back; UTF-8 that fits the code page survives the way back and
// forth; everything else becomes "?" and never more than one byte a
// character.
#include <cstdint>
#include <string>

#include "dos/codepage.h"
#include "sandbox.h"

using namespace tovik;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string bytes(reinterpret_cast<const char*>(data), size);
    std::string utf8 = host::cp437_to_utf8(bytes);
    fuzz::require(host::fits_cp437(utf8), "code page text does not fit the code page");
    fuzz::require(host::utf8_to_cp437(utf8) == bytes, "code page 437 does not round-trip");
    std::string dos = host::utf8_to_cp437(bytes);
    fuzz::require(dos.size() <= bytes.size(), "conversion to the code page grew");
    if (host::fits_cp437(bytes)) {
        fuzz::require(host::cp437_to_utf8(dos) == bytes,
                      "UTF-8 of the code page does not round-trip");
    }
    for (unsigned char c : bytes) {
        char32_t u = host::cp437_to_unicode(c);
        fuzz::require(host::unicode_to_cp437(u) == c, "a code page byte does not map back");
    }
    return 0;
}
