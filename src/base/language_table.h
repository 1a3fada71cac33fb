#pragma once

namespace vistrel {

// 271 entries × (Polish, English, Norwegian), UTF-8: entry e of language l
// is element 3 × e + l.
extern const char* const kLanguageTable[271 * 3];

}
