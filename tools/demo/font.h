// SPDX-License-Identifier: Apache-2.0
// A 5 x 7 pixel font for the demo picture's labels: capital letters, digits
// and a little punctuation.
#ifndef SYMWARP_TOOLS_DEMO_FONT_H
#define SYMWARP_TOOLS_DEMO_FONT_H

#include <cstdint>

namespace symwarp_cli {

constexpr int kGlyphWidth = 5;
constexpr int kGlyphHeight = 7;

// Seven rows, bit 4 the leftmost pixel. Lower case maps to upper case;
// characters without a glyph come out blank.
const uint8_t* glyph_rows(char c);

}  // namespace symwarp_cli

#endif
