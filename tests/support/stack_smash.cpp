// Built with the module's flags and its load configuration. Its one function
// overruns a local buffer by as many bytes as the command line asks:
//   stack_smash.exe BYTES
// Within the buffer it returns 0; past it the stack cookie check must end the
// process with STATUS_STACK_BUFFER_OVERRUN before the function returns.
#include <stdlib.h>
#include <string.h>

namespace {

__attribute__((noinline)) int fill(size_t bytes) {
    char buffer[16];
    memset(buffer, 'x', bytes);
    return buffer[0] == 'x' ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) { return fill(argc > 1 ? strtoul(argv[1], nullptr, 10) : 0); }
