// Whether a shared object keeps thread-local storage that the dynamic loader allocates for
// each thread on its first touch: a TLS segment in a library that is not marked for the
// static TLS block. Such a library, loaded with dlopen, allocates on a new audio thread.
#pragma once

#include <elf.h>

#include <cstring>
#include <string>

#include "TempFolder.h"

namespace nuva_test {

// why receives the reason when the file is no 64-bit ELF object.
inline bool hasDynamicThreadStorage(const std::string& path, std::string& why)
{
    const std::string bytes = readWholeFile(path);
    Elf64_Ehdr header{};
    if (bytes.size() < sizeof header || std::memcmp(bytes.data(), ELFMAG, SELFMAG) != 0 ||
        bytes[EI_CLASS] != ELFCLASS64) {
        why = path + ": not a 64-bit ELF file";
        return false;
    }
    std::memcpy(&header, bytes.data(), sizeof header);
    bool tls = false;
    bool staticTls = false;
    for (size_t i = 0; i < header.e_phnum; ++i) {
        Elf64_Phdr segment{};
        const size_t at = header.e_phoff + i * header.e_phentsize;
        if (at + sizeof segment > bytes.size()) {
            why = path + ": program headers cut short";
            return false;
        }
        std::memcpy(&segment, bytes.data() + at, sizeof segment);
        if (segment.p_type == PT_TLS && segment.p_memsz > 0) {
            tls = true;
        }
        if (segment.p_type != PT_DYNAMIC) {
            continue;
        }
        for (size_t d = segment.p_offset; d + sizeof(Elf64_Dyn) <= segment.p_offset + segment.p_filesz &&
                                          d + sizeof(Elf64_Dyn) <= bytes.size();
             d += sizeof(Elf64_Dyn)) {
            Elf64_Dyn entry{};
            std::memcpy(&entry, bytes.data() + d, sizeof entry);
            staticTls |= entry.d_tag == DT_FLAGS && (entry.d_un.d_val & DF_STATIC_TLS) != 0;
        }
    }
    return tls && !staticTls;
}

}  // namespace nuva_test
