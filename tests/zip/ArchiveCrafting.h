// Archives crafted member by member with Python's zipfile, for tests that
// need what the engine never writes: hostile names, special file types,
// sizes that lie, raw 866 names. Each member is a Python dict literal;
// names and data travel as bytes literals, so no quoting can go wrong.
//   name      the name's UTF-8 bytes
//   data      the member's bytes
//   mode      a Unix mode (made on Unix); without it, made on DOS
//   stored    stored instead of deflated
//   extra     the extra field of both headers
//   repeat    the data are `data` this many times over
//   claim     the uncompressed size the headers record instead of the true one
//   packed    the compressed size the headers record instead of the true one
// `patches` replace bytes anywhere in the finished archive (same length), to
// put bytes into a name that zipfile would not write.
#pragma once

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "PeerTools.h"

namespace kelvane::testutil {

// A Python bytes literal of `bytes`, every byte as \xNN.
inline std::string PyBytes(const std::string& bytes) {
    std::string literal = "b'";
    for (unsigned char c : bytes) {
        char hex[8];
        std::snprintf(hex, sizeof hex, "\\x%02x", c);
        literal += hex;
    }
    return literal + "'";
}

inline constexpr const char* kCraftScript = R"PY(
import ast, struct, sys, zipfile, zlib
out, members, patches = sys.argv[1], ast.literal_eval(sys.argv[2]), ast.literal_eval(sys.argv[3])
with zipfile.ZipFile(out, 'w') as z:
    for m in members:
        zi = zipfile.ZipInfo(m['name'].decode('utf-8', 'surrogateescape'), date_time=(2021, 3, 4, 5, 6, 8))
        zi.compress_type = zipfile.ZIP_STORED if m.get('stored') else zipfile.ZIP_DEFLATED
        if 'mode' in m:
            zi.create_system = 3
            zi.external_attr = m['mode'] << 16
        else:
            zi.create_system = 0
            zi.external_attr = 0x10 if m['name'].endswith(b'/') else 0x20
        if 'extra' in m:
            zi.extra = m['extra']
        z.writestr(zi, m['data'] * m.get('repeat', 1))
data = bytearray(open(out, 'rb').read())
archive = zipfile.ZipFile(out)
central = archive.start_dir
for m, zi in zip(members, archive.infolist()):
    for field, local, key in ((24, 22, 'claim'), (20, 18, 'packed')):
        if key in m:
            struct.pack_into('<I', data, zi.header_offset + local, m[key])
            struct.pack_into('<I', data, central + field, m[key])
    central += 46 + sum(struct.unpack_from('<HHH', data, central + 28))
for old, new in patches:
    assert len(old) == len(new) and old in data
    data = data.replace(old, new)
open(out, 'wb').write(bytes(data))
)PY";

// Writes the archive; the python3 run's result (exit code 0 when made).
inline PeerResult CraftArchive(
    const std::filesystem::path& archive, const std::vector<std::string>& members,
    const std::vector<std::pair<std::string, std::string>>& patches = {}) {
    std::string list = "[";
    for (const auto& m : members) list += m + ",";
    list += "]";
    std::string patchList = "[";
    for (const auto& [from, to] : patches)
        patchList += "(" + PyBytes(from) + "," + PyBytes(to) + "),";
    patchList += "]";
    return RunPeer({"python3", "-c", kCraftScript, archive.string(), list, patchList});
}

// One member's dict literal: a name and data, and further entries as
// Python text ("'mode': 0o100644").
inline std::string Member(const std::string& name, const std::string& data,
                          const std::string& more = {}) {
    return "{'name': " + PyBytes(name) + ", 'data': " + PyBytes(data) +
           (more.empty() ? "" : ", " + more) + "}";
}

}  // namespace kelvane::testutil
