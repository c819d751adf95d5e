// The checker's relay of the checked program's output, on its own: a line the
// program writes while the checker's standard output is lent to it comes out
// on the checker's own output, once, while the lending lasts.
#include <windows.h>

#include <string>

#include "owners.h"
#include "program_output.h"
#include "test_support.h"

namespace {

using namespace testing_support;

TEST(ProgramOutput, RelaysALineWrittenWhileTheOutputIsLentOnceOnItsOwnOutput) {
    HANDLE readEnd = nullptr, writeEnd = nullptr;
    ASSERT_TRUE(CreatePipe(&readEnd, &writeEnd, nullptr, 1 << 16));
    const host::UniqueHandle captureRead(readEnd), captureWrite(writeEnd);
    // This process's output, as the checker's is when it starts: the capture.
    const HANDLE original = GetStdHandle(STD_OUTPUT_HANDLE);
    SetStdHandle(STD_OUTPUT_HANDLE, captureWrite.get());
    std::string captured;
    {
        checker::ProgramOutput output;
        {
            const checker::ProgramOutput::Lent lent(output);
            // What the program writes, through the output it inherited.
            const char line[] = "one\n";
            DWORD written = 0;
            WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), line, sizeof line - 1, &written, nullptr);
            EXPECT_TRUE(waitUntil([&] { return appendAvailable(captureRead.get(), captured), captured.find('\n') != std::string::npos; },
                                  std::chrono::seconds(10)))
                << "nothing came out while the output was lent";
        }
    }  // the relay ends with what is left
    SetStdHandle(STD_OUTPUT_HANDLE, original);
    appendAvailable(captureRead.get(), captured);
    EXPECT_EQ(captured, "  the program wrote: one\n");
}

}  // namespace
