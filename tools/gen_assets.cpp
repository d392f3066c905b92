// Build-time generator: embeds the front-end build folder and the application
// configuration into the executable.
//
// Every file under the build folder becomes one entry, compressed as a single
// brotli stream. Keys are indexed by a hash-and-displace perfect hash computed
// here, so a lookup at run time costs one bucket probe and one key comparison.
// Script files also get their CSP hash ('sha256-<base64>') computed here, so
// serving a page never hashes anything.
//
// Usage: quorvel-gen-assets <dist folder> <config folder> <output .cpp>
#include <brotli/encode.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "config/asset_hash.h"

namespace fs = std::filesystem;

using quorvel::assets::key_hash;

static std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  if (!in && !in.eof()) throw std::runtime_error("cannot read " + p.string());
  return ss.str();
}

static std::string brotli(const std::string& data) {
  size_t out_size = BrotliEncoderMaxCompressedSize(data.size());
  if (out_size == 0) out_size = data.size() + 1024;
  std::string out(out_size, '\0');
  int quality = data.size() > (1u << 20) ? 9 : 11;
  if (!BrotliEncoderCompress(quality, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, data.size(),
                             reinterpret_cast<const uint8_t*>(data.data()), &out_size,
                             reinterpret_cast<uint8_t*>(out.data())))
    throw std::runtime_error("brotli failed");
  out.resize(out_size);
  return out;
}

static std::string script_hash(const std::string& data) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest);
  unsigned char b64[64];
  int n = EVP_EncodeBlock(b64, digest, SHA256_DIGEST_LENGTH);
  return "'sha256-" + std::string(reinterpret_cast<char*>(b64), n) + "'";
}

static std::string c_string(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') { out += '\\'; out += static_cast<char>(c); }
    else if (c < 0x20 || c >= 0x7f) { char buf[8]; snprintf(buf, sizeof buf, "\\%03o", c); out += buf; }
    else out += static_cast<char>(c);
  }
  return out + "\"";
}

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: quorvel-gen-assets <dist> <config> <out.cpp>\n";
    return 2;
  }
  fs::path dist = argv[1], config = argv[2], out_cpp = argv[3];
  try {
    if (!fs::is_directory(dist)) throw std::runtime_error("front-end build folder missing: " + dist.string());
    struct Entry { std::string key; uint64_t offset, size, raw_size; };
    std::vector<fs::path> files;
    for (auto& e : fs::recursive_directory_iterator(dist))
      if (e.is_regular_file()) files.push_back(e.path());
    std::sort(files.begin(), files.end());

    fs::create_directories(out_cpp.parent_path());
    fs::path blob_path = out_cpp; blob_path.replace_extension(".bin");
    std::ofstream blob(blob_path, std::ios::binary | std::ios::trunc);
    std::vector<Entry> entries;
    std::vector<std::string> hashes;
    uint64_t offset = 0;
    for (auto& f : files) {
      std::string key = "/" + fs::relative(f, dist).generic_string();
      std::string raw = read_file(f);
      std::string packed = brotli(raw);
      blob.write(packed.data(), packed.size());
      entries.push_back({key, offset, packed.size(), raw.size()});
      offset += packed.size();
      if (key.size() > 3 && key.compare(key.size() - 3, 3, ".js") == 0) hashes.push_back(script_hash(raw));
    }
    std::string app_json = read_file(config / "app.json");
    std::string perm_json = read_file(config / "permissions.json");
    // The default window icon, at the size the desktop asks for most.
    std::string icon_png = read_file(config / ".." / "icons" / "128x128.png");
    blob.close();

    // Hash and displace: buckets of about four keys, the fullest placed first.
    const size_t n = entries.size();
    const size_t slots = n ? n + n / 4 + 1 : 1;
    const size_t buckets = n ? (n + 3) / 4 : 1;
    std::vector<std::vector<size_t>> bucket_keys(buckets);
    for (size_t i = 0; i < n; ++i) bucket_keys[key_hash(entries[i].key, 0) % buckets].push_back(i);
    std::vector<size_t> order(buckets);
    for (size_t i = 0; i < buckets; ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return bucket_keys[a].size() > bucket_keys[b].size(); });
    std::vector<int64_t> slot_entry(slots, -1);
    std::vector<uint32_t> displacement(buckets, 0);
    for (size_t b : order) {
      if (bucket_keys[b].empty()) continue;
      for (uint32_t d = 1;; ++d) {
        if (d == 0xFFFFFFFFu) throw std::runtime_error("perfect hash not found");
        std::vector<size_t> taken;
        bool ok = true;
        for (size_t i : bucket_keys[b]) {
          size_t s = key_hash(entries[i].key, d) % slots;
          if (slot_entry[s] != -1 || std::find(taken.begin(), taken.end(), s) != taken.end()) { ok = false; break; }
          taken.push_back(s);
        }
        if (!ok) continue;
        for (size_t k = 0; k < taken.size(); ++k) slot_entry[taken[k]] = static_cast<int64_t>(bucket_keys[b][k]);
        displacement[b] = d;
        break;
      }
    }

    std::ofstream out(out_cpp, std::ios::trunc);
    out << "// Generated by quorvel-gen-assets. Do not edit.\n#include \"config/assets_data.h\"\n\n";
    // The compressed bytes are pulled in by the assembler, which is far faster
    // than compiling a large array literal.
    auto incbin = [&](const std::string& sym, const fs::path& p) {
      out << "asm(\".section .rodata\\n.balign 16\\n.global " << sym << "\\n" << sym
          << ":\\n.incbin \\\"" << p.string() << "\\\"\\n.byte 0\\n.previous\\n\");\n";
    };
    incbin("quorvel_asset_blob", fs::absolute(blob_path));
    out << "extern \"C\" const unsigned char quorvel_asset_blob[];\n\n";
    out << "namespace quorvel::assets_data {\n";
    out << "const AssetEntry kEntries[] = {\n";
    for (auto& e : entries)
      out << "  {" << c_string(e.key) << ", " << e.offset << "u, " << e.size << "u, " << e.raw_size << "u},\n";
    if (entries.empty()) out << "  {\"\", 0u, 0u, 0u},\n";
    out << "};\nconst size_t kEntryCount = " << n << ";\n";
    out << "const int32_t kSlots[] = {";
    for (size_t i = 0; i < slots; ++i) out << (i ? "," : "") << slot_entry[i];
    out << "};\nconst size_t kSlotCount = " << slots << ";\n";
    out << "const uint32_t kDisplacement[] = {";
    for (size_t i = 0; i < buckets; ++i) out << (i ? "," : "") << displacement[i] << "u";
    out << "};\nconst size_t kBucketCount = " << buckets << ";\n";
    out << "const unsigned char* const kBlob = quorvel_asset_blob;\n";
    out << "const char* const kScriptHashes[] = {";
    for (auto& h : hashes) out << c_string(h) << ",";
    out << "nullptr};\nconst size_t kScriptHashCount = " << hashes.size() << ";\n";
    out << "const char kAppJson[] = " << c_string(app_json) << ";\n";
    out << "const char kPermissionsJson[] = " << c_string(perm_json) << ";\n";
    out << "const char kIconPng[] = " << c_string(icon_png) << ";\n";
    out << "const size_t kIconPngSize = " << icon_png.size() << ";\n";
    out << "}  // namespace quorvel::assets_data\n";
    if (!out) throw std::runtime_error("cannot write " + out_cpp.string());
  } catch (const std::exception& e) {
    std::cerr << "quorvel-gen-assets: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
