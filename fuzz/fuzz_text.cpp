// The text helpers on arbitrary bytes: they never fail, and what they give is valid UTF-8.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/numbers.h"
#include "core/text.h"

// Checks the output of the three decoders for valid UTF-8, then calls the trimming, number and
// base-name helpers with their results discarded, so those calls need only return.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const std::string utf8 = vorlo::decode_utf8_lossy(bytes);
    if (vorlo::find_invalid_utf8(utf8)) std::abort();
    if (vorlo::find_invalid_utf8(vorlo::decode_utf16be_text(bytes))) std::abort();
    // Decoding gets its own check because escapes in valid text can yield invalid bytes: %FF is
    // plain ASCII but stands for byte 0xFF.
    if (vorlo::find_invalid_utf8(vorlo::percent_decode(utf8))) std::abort();
    (void)vorlo::trim_white_space(bytes);
    (void)vorlo::trim_white_space_and_separators(bytes);
    (void)vorlo::float_or_null(bytes, vorlo::SpaceRule::WhiteSpace);
    (void)vorlo::integer_or_null(bytes, vorlo::SpaceRule::WhiteSpaceAndSeparators);
    (void)vorlo::base_name_skipping_dots(bytes);
    return 0;
}
