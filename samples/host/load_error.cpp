/*
 * Turns Windows error codes into one-line explanations. loadFailure covers a module that does not
 * load and, for a bad image, reads the file's own headers through imageWidthOfFile to tell a wrong
 * width from a file that is no usable module. startError covers companions that do not start.
 * Codes without wording of their own fall back to the system's message.
 */
#include "load_error.h"

#include "owners.h"

namespace host {
namespace {

// The pointer size fixes the width of this process at compile time.
constexpr int kOwnWidth = sizeof(void*) == 8 ? 64 : 32;

// The platform's own wording, on one line.
std::string systemMessage(DWORD error) {
    char text[256] = {};
    // Inserts are ignored because no arguments are passed for them. On failure the length is 0,
    // which ends as "no description".
    DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0, text,
                                  sizeof text, nullptr);
    std::string message(text, length);
    // System messages usually end in a full stop and a line break, which would break the line this
    // text is put into.
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == '.')) {
        message.pop_back();
    }
    return message.empty() ? "no description" : message;
}

}  // namespace

int imageWidthOfFile(const std::string& path) {
    UniqueFile file(fopen(path.c_str(), "rb"));
    if (!file) return 0;
    IMAGE_DOS_HEADER dos = {};
    DWORD signature = 0;
    IMAGE_FILE_HEADER header = {};
    WORD magic = 0;
    // The order matters: after the seek, each read goes on where the last one ended, and Magic is
    // the first field of the optional header, right behind the file header. The chain stops at the
    // first read or signature that fails.
    const bool read = fread(&dos, sizeof dos, 1, file.get()) == 1 && dos.e_magic == IMAGE_DOS_SIGNATURE &&
                      fseek(file.get(), dos.e_lfanew, SEEK_SET) == 0 &&
                      fread(&signature, sizeof signature, 1, file.get()) == 1 && signature == IMAGE_NT_SIGNATURE &&
                      fread(&header, sizeof header, 1, file.get()) == 1 && fread(&magic, sizeof magic, 1, file.get()) == 1;
    if (!read) return 0;
    return magic == IMAGE_NT_OPTIONAL_HDR64_MAGIC ? 64 : magic == IMAGE_NT_OPTIONAL_HDR32_MAGIC ? 32 : 0;
}

std::string loadFailure(const std::string& path, DWORD error) {
    const std::string start = "error: cannot load the module " + path + " (Windows error " + std::to_string(error) + "): ";
    if (error == ERROR_MOD_NOT_FOUND) {
        return start + "the module, or a file it needs, is missing; put Osvardi.dll there, or name it with --module";
    }
    if (error == ERROR_BAD_EXE_FORMAT) {
        // Windows gives the same code for a wrong width and for a damaged or foreign file, so the
        // file itself is asked. Width 0, unreadable, and an equal width both take the general
        // message below.
        const int width = imageWidthOfFile(path);
        if (width != 0 && width != kOwnWidth) {
            // A process loads DLLs of its own width only.
            return start + "it is a " + std::to_string(width) + "-bit module and this host is a " +
                   std::to_string(kOwnWidth) + "-bit process; a host loads only the Osvardi.dll of its own width "
                   "(here the " + std::to_string(kOwnWidth) + "-bit one)";
        }
        return start + "it is no module for this machine; take the Osvardi.dll of the drop for this host's width";
    }
    return start + systemMessage(error);
}

std::string startError(DWORD error) {
    const char* meaning = nullptr;
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
        meaning = "no program under that name beside the module";
        break;
    case ERROR_ACCESS_DENIED:
        meaning = "access denied: the file cannot be run by this user";
        break;
    case ERROR_INVALID_PARAMETER:
        meaning = "the start record is null or not readable";
        break;
    case ERROR_BAD_PATHNAME:
        meaning = "the module's path is not fully qualified, so no companion path is made from it";
        break;
    case ERROR_BAD_EXE_FORMAT:
        meaning = "not a program this system can run: a DLL, or a 64-bit program on a 32-bit system";
        break;
    case ERROR_FILENAME_EXCED_RANGE:
        meaning = "the companion's path is longer than 259 bytes in the ANSI code page";
        break;
    case ERROR_NO_UNICODE_TRANSLATION:
        meaning = "the ANSI code page cannot express the module's directory";
        break;
    // This case returns by itself, so meaning is set whenever the last line is reached.
    default:
        return "error " + std::to_string(error) + " (" + systemMessage(error) + ")";
    }
    return "error " + std::to_string(error) + " (" + meaning + ")";
}

}  // namespace host
