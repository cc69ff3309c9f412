// Fixtures for the directory reader's tests: archives written by peers (Info-ZIP
// `zip`, Python's zipfile) together with Python's own account of each member,
// and sets of volumes laid out the way a spanning writer lays them out.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "HandMadeArchive.h"
#include "PeerTools.h"
#include "zip/format/EndCentral.h"
#include "zip/format/ZipHeaderInfo.h"
#include "zip/io/Stream.h"

namespace kelvane::testutil {

namespace fs = std::filesystem;

inline std::vector<std::uint8_t> ReadFileBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// One member as Python's zipfile reports it.
struct PeerMember {
    std::string name;
    std::uint32_t crc = 0;
    std::uint64_t compressedSize = 0;
    std::uint64_t uncompressedSize = 0;
    std::uint64_t offset = 0;
    std::uint16_t flags = 0;
    std::uint16_t method = 0;
    std::string comment;
};

struct PeerArchive {
    std::string comment;
    std::vector<PeerMember> members;  // in central-directory order
    std::uint64_t centralOffset = 0;
};

// Writes archives with Python's zipfile and describes any archive. Modes:
// stored, deflated, comments (deflated, every member and the archive with a
// comment), stream (deflated to an unseekable file: data descriptors and no
// sizes in the local headers), describe (write nothing). Lines out: the
// archive comment and central directory offset, then one line per member;
// fields separated by tabs, texts hex-encoded so any byte survives.
inline constexpr const char* kPeerScript = R"PY(
import io, os, sys, zipfile
mode, out = sys.argv[1], sys.argv[2]
class Unseekable(io.RawIOBase):
    def __init__(self, f): self.f = f
    def writable(self): return True
    def write(self, b): self.f.write(b); return len(b)
if mode != 'describe':
    src = sys.argv[3]
    names = sorted(os.listdir(src))
    comp = zipfile.ZIP_STORED if mode == 'stored' else zipfile.ZIP_DEFLATED
    with open(out, 'wb') as raw:
        target = Unseekable(raw) if mode == 'stream' else raw
        with zipfile.ZipFile(target, 'w', compression=comp) as z:
            for i, name in enumerate(names):
                stored = ('dir/sub/' + name) if i % 2 else name
                info = zipfile.ZipInfo(stored, date_time=(2024, 5, 17, 13, 45, 30))
                info.compress_type = comp
                if mode == 'comments':
                    info.comment = ('comment of %s' % stored).encode()
                with open(os.path.join(src, name), 'rb') as f:
                    z.writestr(info, f.read())
            if mode == 'comments':
                z.comment = b'the archive comment'
with zipfile.ZipFile(out) as z:
    lines = ['%s\t%d' % (z.comment.hex(), z.start_dir)]
    for i in z.infolist():
        lines.append('\t'.join([i.filename.encode('utf-8').hex(), str(i.CRC), str(i.compress_size),
                                str(i.file_size), str(i.header_offset), str(i.flag_bits),
                                str(i.compress_type), i.comment.hex()]))
sys.stdout.buffer.write(('\n'.join(lines) + '\n').encode())
)PY";

inline std::string FromHex(const std::string& hex) {
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

inline PeerArchive ParsePeerDescription(const std::string& text) {
    PeerArchive archive;
    std::istringstream lines(text);
    std::string line;
    bool first = true;
    while (std::getline(lines, line)) {
        std::vector<std::string> f;
        std::istringstream fields(line);
        std::string field;
        while (std::getline(fields, field, '\t')) f.push_back(field);
        if (!line.empty() && line.back() == '\t')
            f.emplace_back();
        if (first) {
            if (f.size() < 2)
                throw std::runtime_error("bad peer description: " + text);
            archive.comment = FromHex(f[0]);
            archive.centralOffset = std::stoull(f[1]);
            first = false;
            continue;
        }
        if (f.size() < 8)
            throw std::runtime_error("bad peer description line: " + line);
        PeerMember m;
        m.name = FromHex(f[0]);
        m.crc = static_cast<std::uint32_t>(std::stoul(f[1]));
        m.compressedSize = std::stoull(f[2]);
        m.uncompressedSize = std::stoull(f[3]);
        m.offset = std::stoull(f[4]);
        m.flags = static_cast<std::uint16_t>(std::stoul(f[5]));
        m.method = static_cast<std::uint16_t>(std::stoul(f[6]));
        m.comment = FromHex(f[7]);
        archive.members.push_back(m);
    }
    return archive;
}

// Runs the peer script; fails the test when Python does.
inline PeerArchive RunPeerScript(const fs::path& folder, const std::vector<std::string>& args) {
    const fs::path script = folder / "peer.py";
    if (!fs::exists(script)) {
        std::ofstream(script) << kPeerScript;
    }
    std::vector<std::string> argv = {"python3", script.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    const PeerResult r = RunPeer(argv);
    if (r.exitCode != 0)
        throw std::runtime_error("python3 failed: " + r.output);
    return ParsePeerDescription(r.output);
}

// --- volumes ----------------------------------------------------------------

// A set of volumes built from stored members the way a spanning writer builds
// it: a local header, a central header and the end record never straddle two
// volumes (each goes to the next volume when it does not fit), member data is
// split wherever a volume fills. With splitCentral = k > 0, the second central
// header is instead cut after k bytes, to test a header continued on the next
// volume.
struct VolumeSet {
    std::vector<std::vector<std::uint8_t>> volumes;
    std::vector<std::uint32_t> disks;    // DiskNumberStart per member
    std::vector<std::uint64_t> offsets;  // RelativeOffset per member
    std::uint32_t centralStartDisk = 0;
    std::uint64_t centralOffset = 0;
};

inline VolumeSet BuildStoredVolumes(const std::vector<HandMadeMember>& members,
                                    std::size_t capacity, const std::string& archiveComment = {},
                                    std::size_t splitCentral = 0) {
    using namespace kelvane::zip;
    VolumeSet set;
    set.volumes.emplace_back();
    const auto room = [&] { return capacity - set.volumes.back().size(); };
    const auto next = [&] { set.volumes.emplace_back(); };
    const auto bytesOf = [](auto&& write) {
        TMemoryStream s;
        write(s);
        return s.Data();
    };
    const auto putWhole = [&](const std::vector<std::uint8_t>& bytes) {
        if (bytes.size() > room())
            next();
        auto& v = set.volumes.back();
        v.insert(v.end(), bytes.begin(), bytes.end());
    };
    const auto putSplit = [&](const std::vector<std::uint8_t>& bytes) {
        std::size_t done = 0;
        while (done < bytes.size()) {
            if (room() == 0)
                next();
            const std::size_t n = std::min(room(), bytes.size() - done);
            auto& v = set.volumes.back();
            v.insert(v.end(), bytes.begin() + static_cast<std::ptrdiff_t>(done),
                     bytes.begin() + static_cast<std::ptrdiff_t>(done + n));
            done += n;
        }
    };

    std::vector<std::unique_ptr<TZipHeaderInfo>> headers;
    for (const auto& m : members) {
        auto h = std::make_unique<TZipHeaderInfo>();
        h->SetDirectory(m.directory);
        h->SetFileName(m.fileName);
        h->CompressionMethod = 0;
        h->FileDateTime = kSampleDosDateTime;
        h->InternalAttributes = 0;
        h->UncompressedSize = h->CompressedSize = m.content.size();
        h->Crc32 = Crc32Of(m.content.data(), m.content.size());
        if (!m.comment.empty())
            h->SetFileComment(m.comment);
        auto local = bytesOf([&](TStream& s) { h->SaveLocalToStream(s); });
        if (local.size() > room())
            next();
        h->DiskNumberStart = static_cast<std::uint32_t>(set.volumes.size() - 1);
        h->RelativeOffset = set.volumes.back().size();
        set.disks.push_back(h->DiskNumberStart);
        set.offsets.push_back(h->RelativeOffset);
        putWhole(local);
        putSplit(std::vector<std::uint8_t>(m.content.begin(), m.content.end()));
        headers.push_back(std::move(h));
    }

    std::uint64_t centralSize = 0;
    for (std::size_t i = 0; i < headers.size(); ++i) {
        auto central = bytesOf([&](TStream& s) { headers[i]->SaveCentralToStream(s); });
        if (i == 0) {
            if (central.size() > room())
                next();
            set.centralStartDisk = static_cast<std::uint32_t>(set.volumes.size() - 1);
            set.centralOffset = set.volumes.back().size();
        }
        centralSize += central.size();
        if (i == 1 && splitCentral > 0) {
            auto& v = set.volumes.back();
            v.insert(v.end(), central.begin(),
                     central.begin() + static_cast<std::ptrdiff_t>(splitCentral));
            next();
            auto& w = set.volumes.back();
            w.insert(w.end(), central.begin() + static_cast<std::ptrdiff_t>(splitCentral),
                     central.end());
        } else {
            putWhole(central);
        }
    }
    TEndCentral end;
    end.CentralStartDisk = set.centralStartDisk;
    end.CentralDirOffset = set.centralOffset;
    end.CentralDirSize = centralSize;
    end.TotalEntries = headers.size();
    if (!archiveComment.empty())
        end.SetZipComment(archiveComment);
    if (end.RecordSize() > room())
        next();
    end.ThisDisk = static_cast<std::uint32_t>(set.volumes.size() - 1);
    end.EntriesThisDisk = headers.size();
    putWhole(bytesOf([&](TStream& s) { end.SaveToStream(s); }));
    return set;
}

}  // namespace kelvane::testutil
