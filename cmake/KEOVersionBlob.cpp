// keo_version_blob: writes a binary version resource (the fixed version
// record, one string table under 040904E4 and the translation list), the
// data that keo_embed_version puts into a section of an ELF executable.
//
//   keo_version_blob OUTPUT 2.0.0.0 app|dll DESCRIPTION INTERNAL_NAME [PRODUCT_NAME]
//
// Arguments are UTF-8. Exit status 0, or 2 with a message on bad arguments,
// 1 when the file cannot be written or the resource would not fit.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using Units = std::u16string;

// UTF-8 to UTF-16; ill-formed bytes become U+FFFD.
Units Widen(const std::string& text) {
  Units out;
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char lead = static_cast<unsigned char>(text[i]);
    // Count of continuation bytes after the lead. 4 marks a byte that cannot start a character,
    // 0x80 to 0xBF. Leads from 0xF8 up pass as 3, but their extra bit pushes the value past
    // 0x10FFFF, so they are rejected below.
    const std::size_t extra = lead < 0x80 ? 0 : lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : 4;
    std::uint32_t c = extra == 4 ? 0xFFFD : lead & (0x7F >> extra);
    // Since i is below the size, the subtraction cannot wrap, and a sequence cut off by the end of
    // the text is refused before its bytes are read.
    bool valid = extra < 4 && extra < text.size() - i;
    for (std::size_t k = 1; valid && k <= extra; ++k) {
      const unsigned char next = static_cast<unsigned char>(text[i + k]);
      valid = (next & 0xC0) == 0x80;
      c = (c << 6) | (next & 0x3F);
    }
    // Skips a single byte, not the whole sequence, so an intact character right after a broken
    // lead is still decoded.
    if (!valid || c > 0x10FFFF) {
      out.push_back(u'\uFFFD');
      ++i;
      continue;
    }
    // Above the 16-bit range a surrogate pair is needed: U+1F600 leaves 0xF600, giving 0xD83D and
    // 0xDE00.
    if (c >= 0x10000) {
      out.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(c));
    }
    i += extra + 1;
  }
  return out;
}

// Builds the little-endian block tree, aligning every part to 32 bits from
// the start of the resource.
class Writer {
 public:
  // Opens a block; returns its offset for Close.
  std::size_t Open(const Units& key, bool text, std::size_t valueLength) {
    // Padding comes before the offset is taken, so it counts towards the parent's length and not
    // this block's.
    Align();
    const std::size_t begin = mBytes.size();
    // Placeholder for the block's length, which is unknown until Close patches it.
    Put16(0);
    // Counted in 16-bit units for text values and in bytes for binary ones.
    Put16(static_cast<std::uint16_t>(valueLength));
    Put16(text ? 1 : 0);
    PutText(key);
    Align();
    return begin;
  }
  // Call after the block's value and children are complete, inner blocks first, because the length
  // runs to the current end of the data. A length above 65535 does not fit its field; the flag
  // then stays set and main writes no file.
  void Close(std::size_t begin) {
    const std::size_t length = mBytes.size() - begin;
    mBytes[begin] = static_cast<unsigned char>(length & 0xFF);
    mBytes[begin + 1] = static_cast<unsigned char>(length >> 8);
    if (length > 0xFFFF) mTooLong = true;
  }
  void String(const std::string& key, const std::string& value) {
    const Units text = Widen(value);
    const std::size_t block = Open(Widen(key), true, text.size() + 1);
    PutText(text);
    Close(block);
  }
  void Put16(std::uint32_t value) {
    mBytes.push_back(static_cast<unsigned char>(value & 0xFF));
    mBytes.push_back(static_cast<unsigned char>((value >> 8) & 0xFF));
  }
  void Put32(std::uint32_t value) {
    Put16(value & 0xFFFF);
    Put16(value >> 16);
  }
  void PutText(const Units& text) {
    for (char16_t unit : text) Put16(unit);
    Put16(0);
  }
  void Align() {
    while (mBytes.size() % 4 != 0) mBytes.push_back(0);
  }
  const std::vector<unsigned char>& Bytes() const { return mBytes; }
  bool TooLong() const { return mTooLong; }

 private:
  std::vector<unsigned char> mBytes;
  bool mTooLong = false;
};

// Accepts four dot-separated numbers and nothing after them; "1.2.3" and "1.2.3.4.5" both fail. On
// failure, parts may be partly filled.
bool ParseVersion(const std::string& text, std::uint32_t parts[4]) {
  std::size_t at = 0;
  for (int i = 0; i < 4; ++i) {
    std::size_t used = 0;
    unsigned long value = 0;
    // stoul throws when there is no number or it overflows, which also covers the empty rest after
    // a trailing dot, as in "2.0.0.".
    try {
      value = std::stoul(text.substr(at), &used, 10);
    } catch (...) {
      return false;
    }
    // Each part is later packed into 16 bits.
    if (used == 0 || value > 0xFFFF) return false;
    parts[i] = static_cast<std::uint32_t>(value);
    at += used;
    if (i < 3) {
      if (at >= text.size() || text[at] != '.') return false;
      ++at;
    }
  }
  return at == text.size();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 6 || argc > 7) {
    std::fprintf(stderr, "usage: keo_version_blob OUTPUT A.B.C.D app|dll DESCRIPTION INTERNAL_NAME [PRODUCT]\n");
    return 2;
  }
  std::uint32_t version[4];
  const std::string type = argv[3];
  if (!ParseVersion(argv[2], version) || (type != "app" && type != "dll")) {
    std::fprintf(stderr, "keo_version_blob: bad version '%s' or type '%s'\n", argv[2], argv[3]);
    return 2;
  }
  const std::string versionText = argv[2];
  const std::string product = argc == 7 ? argv[6] : "KEOUtilLib";

  constexpr std::uint32_t kSignature = 0xFEEF04BD;
  constexpr std::uint32_t kStructureVersion = 0x00010000;
  constexpr std::uint32_t kFlagsMask = 0x3F;
  constexpr std::uint32_t kOperatingSystem = 0x00040004;  // 32-bit Windows on NT, as resource compilers write
  const std::uint32_t fileType = type == "app" ? 1 : 2;

  Writer w;
  // 52 is the byte size of the thirteen 32-bit values written next; adding or removing one means
  // changing it.
  const std::size_t root = w.Open(u"VS_VERSION_INFO", false, 52);
  w.Put32(kSignature);
  w.Put32(kStructureVersion);
  for (int pair = 0; pair < 2; ++pair) {  // file version, then product version
    w.Put32(version[0] << 16 | version[1]);
    w.Put32(version[2] << 16 | version[3]);
  }
  w.Put32(kFlagsMask);
  w.Put32(0);
  w.Put32(kOperatingSystem);
  w.Put32(fileType);
  w.Put32(0);
  w.Put32(0);
  w.Put32(0);

  const std::size_t strings = w.Open(u"StringFileInfo", true, 0);
  // The key spells the language and code page in hex, 0x0409 and 0x04E4 = 1252. It must match the
  // pair under Translation, which readers use to find this table.
  const std::size_t table = w.Open(u"040904E4", true, 0);
  w.String("FileDescription", argv[4]);
  w.String("FileVersion", versionText);
  w.String("InternalName", argv[5]);
  w.String("ProductName", product);
  w.String("ProductVersion", versionText);
  w.Close(table);
  w.Close(strings);

  const std::size_t variables = w.Open(u"VarFileInfo", true, 0);
  const std::size_t translation = w.Open(u"Translation", false, 4);
  w.Put16(0x0409);
  w.Put16(1252);
  w.Close(translation);
  w.Close(variables);
  w.Close(root);

  if (w.TooLong()) {
    std::fprintf(stderr, "keo_version_blob: the texts make the resource longer than 65535 bytes\n");
    return 1;
  }
  std::FILE* out = std::fopen(argv[1], "wb");
  if (out == nullptr) {
    std::fprintf(stderr, "keo_version_blob: cannot write %s\n", argv[1]);
    return 1;
  }
  const std::vector<unsigned char>& bytes = w.Bytes();
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
  // fclose runs first, so the file is closed even after a short write, and an error in flushing
  // buffered bytes is caught too.
  if (std::fclose(out) != 0 || !written) {
    std::fprintf(stderr, "keo_version_blob: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
