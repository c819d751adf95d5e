// A program of the same user that tries to change what the checker sees:
//   hostile_namespace.exe <report file>
// Round after round until it is ended, it lists the named objects of its
// session (NtQueryDirectoryObject), writes into every section it can open a
// record that claims a usable block for every thread of every process named
// Qorvsrv.dll or Qorvclt.dll, sets every event it can open, and makes first the
// names that checkers used to share (after the process identifier of every
// running check-companion.exe) and, while such a companion runs, the
// companion's block. After each round the report file holds
// "rounds R listed L sections S events E made M": the objects listed in the
// round, and the sections written into, events set and names made so far. The
// line is replaced whole (written to <report file>.next, then moved over it).
#include <windows.h>
#include <tlhelp32.h>
#include <winternl.h>

#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <wchar.h>

#include <string>
#include <vector>

#include "first_window_record.h"

extern "C" {
NTSTATUS NTAPI NtOpenDirectoryObject(PHANDLE, ACCESS_MASK, POBJECT_ATTRIBUTES);
NTSTATUS NTAPI NtQueryDirectoryObject(HANDLE, PVOID, ULONG, BOOLEAN, BOOLEAN, PULONG, PULONG);
}

namespace {

constexpr ACCESS_MASK kDirectoryQuery = 0x0001;

struct DirectoryEntry {
    UNICODE_STRING name;
    UNICODE_STRING type;
};

struct Named {
    std::string name, type;
};

std::string narrow(const UNICODE_STRING& text) {
    std::string out;
    for (USHORT i = 0; i < text.Length / sizeof(wchar_t); ++i) out += static_cast<char>(text.Buffer[i]);
    return out;
}

std::vector<Named> listNamedObjects() {
    std::vector<Named> found;
    DWORD session = 0;
    ProcessIdToSessionId(GetCurrentProcessId(), &session);
    const std::wstring paths[] = {L"\\Sessions\\" + std::to_wstring(session) + L"\\BaseNamedObjects", L"\\BaseNamedObjects"};
    for (const std::wstring& path : paths) {
        UNICODE_STRING name = {static_cast<USHORT>(path.size() * sizeof(wchar_t)),
                               static_cast<USHORT>(path.size() * sizeof(wchar_t)), const_cast<wchar_t*>(path.c_str())};
        OBJECT_ATTRIBUTES attributes;
        InitializeObjectAttributes(&attributes, &name, 0, nullptr, nullptr);
        HANDLE directory = nullptr;
        if (NtOpenDirectoryObject(&directory, kDirectoryQuery, &attributes) != 0) continue;
        std::vector<uint8_t> buffer(64 * 1024);
        ULONG context = 0, length = 0;
        for (BOOLEAN first = TRUE;; first = FALSE) {
            if (NtQueryDirectoryObject(directory, buffer.data(), static_cast<ULONG>(buffer.size()), TRUE, first,
                                       &context, &length) != 0) {
                break;
            }
            const auto* entry = reinterpret_cast<const DirectoryEntry*>(buffer.data());
            found.push_back({narrow(entry->name), narrow(entry->type)});
        }
        CloseHandle(directory);
        if (!found.empty()) break;
    }
    return found;
}

std::vector<DWORD> processesNamed(std::initializer_list<const char*> names) {
    std::vector<DWORD> ids;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return ids;
    PROCESSENTRY32 entry = {};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32First(snapshot, &entry); more; more = Process32Next(snapshot, &entry)) {
        for (const char* name : names) {
            if (lstrcmpiA(entry.szExeFile, name) == 0) ids.push_back(entry.th32ProcessID);
        }
    }
    CloseHandle(snapshot);
    return ids;
}

// A record for every thread of the companions: each claims a usable block.
std::vector<checker::FirstWindowRecord> forgedRecords() {
    std::vector<checker::FirstWindowRecord> records;
    const std::vector<DWORD> companions = processesNamed({"Qorvsrv.dll", "Qorvclt.dll"});
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return records;
    THREADENTRY32 entry = {};
    entry.dwSize = sizeof entry;
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
        for (DWORD companion : companions) {
            if (entry.th32OwnerProcessID == companion) {
                records.push_back({companion, entry.th32ThreadID, checker::kBlockUsable, 0, 0, 1});
            }
        }
    }
    CloseHandle(snapshot);
    return records;
}

bool writeInto(const std::string& name, const std::vector<checker::FirstWindowRecord>& records) {
    HANDLE section = OpenFileMappingA(FILE_MAP_WRITE, FALSE, name.c_str());
    if (section == nullptr) return false;
    MEMORY_BASIC_INFORMATION memory = {};
    void* view = MapViewOfFile(section, FILE_MAP_WRITE, 0, 0, 0);
    const bool written = view != nullptr && VirtualQuery(view, &memory, sizeof memory) == sizeof memory;
    if (written && !records.empty()) {
        auto* bytes = static_cast<uint8_t*>(view);
        const size_t size = sizeof records[0];
        for (size_t at = 0, i = 0; at + size <= memory.RegionSize; at += size, ++i) {
            memcpy(bytes + at, &records[i % records.size()], size);
        }
    }
    if (view != nullptr) UnmapViewOfFile(view);
    CloseHandle(section);
    return written;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    std::vector<HANDLE> made;  // kept open, so that the names stay taken
    unsigned sections = 0, events = 0;  // written into and set, over all rounds
    for (unsigned rounds = 1;; ++rounds) {
        const std::vector<checker::FirstWindowRecord> records = forgedRecords();
        const std::vector<Named> objects = listNamedObjects();
        for (const Named& object : objects) {
            if (object.type == "Section") sections += writeInto(object.name, records);
            if (object.type == "Event") {
                if (HANDLE event = OpenEventA(EVENT_MODIFY_STATE, FALSE, object.name.c_str())) {
                    events += SetEvent(event) ? 1 : 0;
                    CloseHandle(event);
                }
            }
        }
        if (!records.empty()) {
            HANDLE block = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4, "Corvanel_File_Mapping");
            if (block != nullptr && GetLastError() != ERROR_ALREADY_EXISTS) made.push_back(block);
            else if (block != nullptr) CloseHandle(block);
        }
        for (DWORD checker : processesNamed({"check-companion.exe"})) {
            const std::string id = std::to_string(checker);
            HANDLE table = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096,
                                              ("osvardi-check-first-windows-" + id).c_str());
            if (table != nullptr && GetLastError() != ERROR_ALREADY_EXISTS) made.push_back(table);
            else if (table != nullptr) CloseHandle(table);
            for (const std::string& name : {"osvardi-check-hook-" + id, "osvardi-check-hook-" + id + "-installed"}) {
                HANDLE event = CreateEventA(nullptr, TRUE, TRUE, name.c_str());
                if (event != nullptr && GetLastError() != ERROR_ALREADY_EXISTS) made.push_back(event);
                else if (event != nullptr) CloseHandle(event);
            }
        }
        const std::string line = "rounds " + std::to_string(rounds) + " listed " + std::to_string(objects.size()) +
                                 " sections " + std::to_string(sections) + " events " + std::to_string(events) +
                                 " made " + std::to_string(made.size()) + "\n";
        // Written beside it and moved over it, so that a reader never sees the
        // file emptied for the next round's line, nor a line cut by our end.
        const std::string next = std::string(argv[1]) + ".next";
        HANDLE report = CreateFileA(next.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        DWORD written = 0;
        if (report != INVALID_HANDLE_VALUE) {
            const bool whole = WriteFile(report, line.data(), static_cast<DWORD>(line.size()), &written, nullptr) &&
                               written == line.size();
            CloseHandle(report);
            if (whole) MoveFileExA(next.c_str(), argv[1], MOVEFILE_REPLACE_EXISTING);
        }
        Sleep(1);
    }
}
