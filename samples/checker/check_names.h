// Names that the checker gives what it leaves on the machine while it runs, for
// those who look for it: its tests, and someone tidying up after a check that
// was killed.
#pragma once

namespace checker {

// Its scratch folder in the temporary folder: this prefix and the checker's
// process identifier in hex digits, then "-1", "-2", ... when a folder of that
// name is there already.
constexpr char kScratchFolderPrefix[] = "osvardi-check-";

}  // namespace checker
