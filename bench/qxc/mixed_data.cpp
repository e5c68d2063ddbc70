#include "mixed_data.h"

#include <algorithm>
#include <cctype>
#include <iterator>
#include <initializer_list>
#include <string>
#include <string_view>

namespace qxc_bench {
namespace {

using Bytes = std::vector<uint8_t>;
using Words = std::vector<std::string>;

// SplitMix64 with integer-only helpers: the same numbers from a seed on every
// compiler and platform, which the standard distributions do not promise.
class Random {
 public:
  explicit Random(uint64_t seed) : state_(seed) {}
  uint64_t Next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Plain modulo of a 64-bit draw; n must be above zero.
  size_t Below(size_t n) { return static_cast<size_t>(Next() % n); }
  // Inclusive at both ends: Between(3, 17) yields one of 15 values, so hi must not be below lo.
  size_t Between(size_t lo, size_t hi) { return lo + Below(hi - lo + 1); }
  bool OneIn(size_t n) { return Below(n) == 0; }
  // Below n, most often near 0 (u cubed): a few choices common and most rare,
  // as words are in text and instructions in code.
  size_t Skewed(size_t n) {
    // The top 32 bits act as a fraction u in [0, 1); each multiply-and-shift keeps that scale, so
    // the result is floor(u³·n). For u = one half and n = 8: u² gives 2^30, u³ gives 2^29, and
    // 2^29·8 >> 32 is 1.
    const uint64_t u = Next() >> 32;
    const uint64_t cube = (((u * u) >> 32) * u) >> 32;
    return static_cast<size_t>((cube * n) >> 32);
  }
  template <typename T, size_t N>
  const T& Pick(const T (&items)[N]) {
    // Uniform over the array, so an entry listed twice (the repeated vowels, the three empty
    // codas) is drawn that many times as often.
    return items[Below(N)];
  }

 private:
  uint64_t state_;
};

// Made-up words from syllables, shortest first, so skewed picks favour short
// words as real text does.
Words Vocabulary(Random& r, size_t count) {
  static const char* const kOnsets[] = {"",   "b",  "c",  "d",  "f",  "g",  "h",  "l",  "m",
                                        "n",  "p",  "r",  "s",  "t",  "v",  "w",  "st", "tr",
                                        "pl", "ch", "th", "sh", "gr", "br", "cl", "sp"};
  static const char* const kVowels[] = {"a", "e", "i", "o", "u", "ea", "ou", "io", "ai", "y", "e", "a"};
  static const char* const kCodas[] = {"", "", "", "n", "r", "s", "t", "l", "nd", "st", "ng", "ck", "m", "x", "d"};
  Words words;
  while (words.size() < count) {
    std::string w;
    // One to four syllables, mostly one. Every vowel is non-empty, so no word is empty, and
    // Sentence relies on that when it capitalises s[0]. Duplicate words are kept.
    for (size_t n = 1 + r.Skewed(4); n > 0; --n) {
      w += r.Pick(kOnsets);
      w += r.Pick(kVowels);
      w += r.Pick(kCodas);
    }
    words.push_back(w);
  }
  // Stable, so words of equal length keep their generated order and the result stays the same for
  // the same seed.
  std::stable_sort(words.begin(), words.end(),
                   [](const std::string& a, const std::string& b) { return a.size() < b.size(); });
  return words;
}

// Indexes the length-sorted list through Skewed, so short words come up far more often than long
// ones.
const std::string& Word(Random& r, const Words& words) { return words[r.Skewed(words.size())]; }

// Joins pieces (and keeps GCC 12's false -Wrestrict on "literal" + string at bay).
std::string Cat(std::initializer_list<std::string_view> parts) {
  std::string s;
  for (std::string_view part : parts) s.append(part);
  return s;
}

std::string Upper(std::string s) {
  // The cast to unsigned char keeps bytes above 127 from reaching toupper as negative values.
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

std::string Sentence(Random& r, const Words& words) {
  std::string s = Word(r, words);
  s[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(s[0])));
  // Three to seventeen words after the first, about one gap in nine being a comma. DocFile's
  // wrapping splits only at spaces, so each comma stays on its word.
  for (size_t n = r.Between(3, 17); n > 0; --n) {
    s += r.OneIn(9) ? ", " : " ";
    s += Word(r, words);
  }
  return s + (r.OneIn(12) ? "?" : ".");
}

std::string Identifier(Random& r, const Words& words, const std::string& prefix) {
  std::string s = prefix;
  for (size_t n = r.Between(1, 3); n > 0; --n) s += Cat({"_", Word(r, words)});
  return s;
}

// A ustar header for a regular file of `size` bytes.
void TarHeader(Bytes& out, const std::string& name, size_t size, uint64_t mtime) {
  uint8_t h[512] = {};
  auto text = [&](size_t at, size_t width, const std::string& s) {
    std::copy_n(s.begin(), std::min(s.size(), width), h + at);
  };
  auto octal = [&](size_t at, size_t width, uint64_t v) {
    // Writes width − 1 digits, right-aligned, and leaves the last byte of the field zero as its
    // terminator. For width 8 and 0644, bytes at..at+6 read "0000644". Higher digits of a value
    // too large for the field are dropped.
    for (size_t i = width - 1; i > 0; --i, v >>= 3) h[at + i - 1] = static_cast<uint8_t>('0' + (v & 7));
  };
  text(0, 100, name);
  octal(100, 8, 0644);
  octal(108, 8, 1000);
  octal(116, 8, 1000);
  octal(124, 12, size);
  octal(136, 12, mtime);
  // The checksum is summed with its own field set to spaces, so this must come before the loop
  // below.
  text(148, 8, "        ");
  h[156] = '0';
  // The explicit length keeps the NUL inside the string, which the plain literal constructor would
  // drop.
  text(257, 6, std::string("ustar\0", 6));
  text(263, 2, "00");
  text(265, 32, "build");
  text(297, 32, "build");
  uint32_t sum = 0;
  for (uint8_t b : h) sum += b;
  // Six digits at 148..153, then a NUL at 154; byte 155 keeps the space written above.
  octal(148, 7, sum);
  h[154] = 0;
  out.insert(out.end(), h, h + sizeof h);
}

// Files, each behind its header and padded to 512 bytes, until `size` bytes
// are there; the last file is cut at `size`.
template <typename MakeFile>
Bytes Archive(Random& r, size_t size, MakeFile makeFile) {
  Bytes out;
  uint64_t mtime = 1700000000;
  while (out.size() < size) {
    std::string name;
    // makeFile returns the body and sets the file name through its argument.
    const Bytes file = makeFile(name);
    // Times only move forward, by under 86400 per file.
    mtime += r.Below(86400);
    TarHeader(out, name, file.size(), mtime);
    out.insert(out.end(), file.begin(), file.end());
    // Pads with zeros to the next multiple of 512, e.g. 700 becomes 1024.
    out.resize((out.size() + 511) / 512 * 512, 0);
  }
  // The loop stops at or past `size`, so this only cuts. The cut may fall inside a header or a
  // body, and size 0 gives no files at all.
  out.resize(size);
  return out;
}

Bytes ToBytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Markdown-like prose: headings, wrapped paragraphs, lists, code.
Bytes DocFile(Random& r, const Words& words, size_t target) {
  std::string s = Cat({"# ", Sentence(r, words), "\n\n"});
  while (s.size() < target) {
    // Out of twelve draws: one heading, one list, one block of indented calls, and nine wrapped
    // paragraphs.
    const size_t kind = r.Below(12);
    if (kind == 0) {
      s += Cat({"## ", Sentence(r, words), "\n\n"});
    } else if (kind == 1) {
      for (size_t n = r.Between(2, 6); n > 0; --n) s += Cat({"- ", Sentence(r, words), "\n"});
      s += "\n";
    } else if (kind == 2) {
      for (size_t n = r.Between(2, 8); n > 0; --n) {
        s += Cat({"    ", Identifier(r, words, Word(r, words)), "(", Word(r, words), ", ",
                  std::to_string(r.Below(4096)), ");\n"});
      }
      s += "\n";
    } else {
      // The column carries across sentences, so all sentences of one paragraph flow together and
      // wrap at 72 characters.
      size_t column = 0;
      for (size_t n = r.Between(2, 7); n > 0; --n) {
        const std::string sentence = Sentence(r, words);
        size_t at = 0;
        while (at < sentence.size()) {
          size_t end = sentence.find(' ', at);
          if (end == std::string::npos) end = sentence.size();
          const size_t len = end - at;
          // A word that would pass column 72 starts a new line. A single word longer than 72 still
          // goes on an empty line whole.
          if (column > 0 && column + 1 + len > 72) {
            s += "\n";
            column = 0;
          } else if (column > 0) {
            s += " ";
            ++column;
          }
          s.append(sentence, at, len);
          column += len;
          // Skips the space; past the last word this exceeds the size and ends the loop.
          at = end + 1;
        }
      }
      s += "\n\n";
    }
  }
  return ToBytes(s);
}

// C declarations under a licence comment: defines, structs, enums and
// prototypes naming a library's few dozen identifiers again and again.
Bytes HeaderFile(Random& r, const Words& words, const std::string& licence, const Words& names, size_t target) {
  static const char* const kTypes[] = {"int",      "unsigned int", "size_t", "uint32_t",     "uint64_t",
                                       "uint8_t",  "long",         "bool",   "const char *", "void *"};
  auto name = [&] { return names[r.Skewed(names.size())]; };
  const std::string guard = Cat({Upper(name()), "_H"});
  std::string s = "/*\n";
  // Copies at most a third of `target` characters of the licence, one " * " line per line of text.
  for (size_t at = 0, end = std::min(licence.size(), target / 3); at < end;) {
    // find returns npos on the last line, which the min turns into `end`. A blank line gives a
    // length of 0 and a bare " * ".
    const size_t line = std::min(licence.find('\n', at), end) - at;
    s += Cat({" * ", std::string_view(licence).substr(at, line), "\n"});
    at += line + 1;
  }
  s += Cat({" */\n#ifndef ", guard, "\n#define ", guard, "\n\n#include <stddef.h>\n#include <stdint.h>\n\n"});
  // One type in three is a pointer to a struct named from the library's identifiers.
  auto type = [&] { return r.OneIn(3) ? Cat({"struct ", name(), " *"}) : std::string(r.Pick(kTypes)); };
  while (s.size() < target) {
    // Out of six draws: defines, a struct, an enum, or (three in six) a prototype.
    switch (r.Below(6)) {
      case 0:
        for (size_t n = r.Between(3, 12); n > 0; --n) {
          std::string line = Cat({"#define ", Upper(name())});
          // Pads the name to column 40, with always at least one space before the value.
          line.resize(std::max<size_t>(line.size() + 1, 40), ' ');
          s += Cat({line, r.OneIn(2) ? std::to_string(r.Below(256)) : Cat({"(1u << ", std::to_string(r.Below(32)), ")"}), "\n"});
        }
        break;
      case 1:
        s += Cat({"struct ", name(), " {\n"});
        for (size_t n = r.Between(2, 10); n > 0; --n) {
          s += Cat({"\t", type(), " ", Word(r, words), ";"});
          if (r.OneIn(4)) s += Cat({"\t/* ", Sentence(r, words), " */"});
          s += "\n";
        }
        s += "};\n";
        break;
      case 2:
        s += Cat({"enum ", name(), " {\n"});
        for (size_t n = r.Between(2, 9); n > 0; --n) s += Cat({"\t", Upper(name()), ",\n"});
        s += "};\n";
        break;
      default:
        if (r.OneIn(3)) s += Cat({"/* ", Sentence(r, words), " */\n"});
        s += Cat({"extern ", type(), " ", name(), "("});
        // Counts down, so only the last parameter is written without a following comma.
        for (size_t n = r.Between(1, 4); n > 0; --n) s += Cat({type(), " ", Word(r, words), n > 1 ? ", " : ""});
        s += ");\n";
        break;
    }
    s += "\n";
  }
  // Blocks are added until `target` is passed, so the file overruns it by up to one block plus
  // this closing guard.
  return ToBytes(Cat({s, "#endif /* ", guard, " */\n"}));
}

void Put(Bytes& out, uint64_t v, int bytes) {
  // Little-endian: Put(out, 0x0102, 2) appends 02 then 01.
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Rounds the size up to a multiple of `to` with `fill`, e.g. 5000 to 8192 for 4096.
void Align(Bytes& out, size_t to, uint8_t fill) { out.resize((out.size() + to - 1) / to * to, fill); }

// x86-64 machine code: functions made of a library's recurring instruction
// sequences, each built from common instruction forms, most common first.
void Code(Random& r, Bytes& out, size_t size) {
  struct Form {
    uint8_t bytes[4];
    uint8_t length;
    uint8_t operand;  // bytes that follow: 1 a stack slot, 2 a short branch, 4 a near offset
  };
  static const Form kForms[] = {
      {{0x48, 0x8b, 0x45}, 3, 1}, {{0x48, 0x89, 0x45}, 3, 1}, {{0xe8}, 1, 4},         {{0x48, 0x89, 0xc7}, 3, 0},
      {{0x8b, 0x45}, 2, 1},       {{0x89, 0x45}, 2, 1},       {{0x85, 0xc0}, 2, 0},   {{0x74}, 1, 2},
      {{0x48, 0x8d, 0x3d}, 3, 4}, {{0x31, 0xc0}, 2, 0},       {{0x75}, 1, 2},         {{0x48, 0x89, 0xde}, 3, 0},
      {{0x0f, 0xb6, 0x45}, 3, 1}, {{0xeb}, 1, 2},             {{0x4c, 0x89, 0xe7}, 3, 0}, {{0x8b, 0x05}, 2, 4},
      {{0x48, 0x83, 0xc0}, 3, 1}, {{0x0f, 0x84}, 2, 4},       {{0x41, 0x54}, 2, 0},   {{0x41, 0x5c}, 2, 0},
      {{0x53}, 1, 0},             {{0x5b}, 1, 0},             {{0x48, 0x39, 0xc2}, 3, 0}, {{0xff, 0x15}, 2, 4},
  };
  auto instruction = [&](Bytes& to) {
    // Skewed favours the forms near the front of the table.
    const Form& f = kForms[r.Skewed(std::size(kForms))];
    to.insert(to.end(), f.bytes, f.bytes + f.length);
    // A negative multiple of 8 from −8 to −48, stored as one byte.
    if (f.operand == 1) to.push_back(static_cast<uint8_t>(-8 * static_cast<int>(r.Between(1, 6))));
    if (f.operand == 2) to.push_back(static_cast<uint8_t>(r.Between(2, 90)));
    // A signed offset from −0x20000 to 0x1FFFF, written as four little-endian bytes.
    if (f.operand == 4) Put(to, static_cast<uint32_t>(static_cast<int32_t>(r.Below(0x40000)) - 0x20000), 4);
  };
  // 256 fixed sequences of two to eight instructions, copied whole into function after function,
  // so the code keeps repeating exact runs of bytes.
  std::vector<Bytes> sequences(256);
  for (Bytes& sequence : sequences) {
    for (size_t n = r.Between(2, 8); n > 0; --n) instruction(sequence);
  }
  const size_t end = out.size() + size;
  while (out.size() < end) {
    Put(out, 0xfa1e0ff3, 4);  // endbr64
    Put(out, 0xe5894855, 4);  // push rbp; mov rbp, rsp
    Put(out, 0xec8348, 3);    // sub rsp, imm8
    out.push_back(static_cast<uint8_t>(8 * r.Between(1, 12)));
    // Two to forty-one sequences per function, each followed half the time by one fresh
    // instruction.
    for (size_t n = 2 + r.Skewed(40); n > 0; --n) {
      const Bytes& sequence = sequences[r.Skewed(sequences.size())];
      out.insert(out.end(), sequence.begin(), sequence.end());
      if (r.OneIn(2)) instruction(out);
    }
    Put(out, 0xc3c9, 2);  // leave; ret
    // Whole functions are added until `size` is reached, so the code can run past it by up to one
    // function plus padding.
    Align(out, 16, 0xcc);
  }
}

// A shared library's bytes: the ELF header, symbols and their names,
// relocations, code, read-only strings and tables, pointers.
Bytes LibraryFile(Random& r, const Words& words, const std::string& prefix, size_t target) {
  // The remaining eight bytes are zero-initialised.
  static const uint8_t kIdent[16] = {0x7f, 'E', 'L', 'F', 2, 1, 1, 0};
  Bytes b(kIdent, kIdent + sizeof kIdent);
  Put(b, 0x3e0003, 4);
  Put(b, 1, 4);
  for (int i = 0; i < 5; ++i) Put(b, r.Below(0x100000) * 8, 8);
  Put(b, 0x38, 2);
  // 66 bytes have been written by here; this zero-fills up to 568, and the next line pads to 4096.
  b.resize(0x40 + 56 * 9, 0);
  Align(b, 4096, 0);

  std::vector<std::string> names;
  // One symbol per 600 bytes of target, e.g. 163 for 98304.
  for (size_t n = target / 600; n > 0; --n) names.push_back(Identifier(r, words, prefix));
  // Name offsets start at 1 because the string table begins with the zero byte written after the
  // symbols.
  uint64_t address = 0x10000, name = 1;
  // Each entry takes 4 + 1 + 1 + 2 + 8 + 8 = 24 bytes. Three in four are defined, at addresses
  // rising in steps of a multiple of 16.
  for (const std::string& s : names) {  // .dynsym
    Put(b, name, 4);
    name += s.size() + 1;
    const bool defined = !r.OneIn(4);
    Put(b, 0x12, 1);  // a global function
    Put(b, 0, 1);
    Put(b, defined ? 12 : 0, 2);
    Put(b, defined ? (address += 16 * r.Between(1, 40)) : 0, 8);
    Put(b, defined ? 16 * r.Skewed(200) : 0, 8);
  }
  b.push_back(0);  // .dynstr
  for (const std::string& s : names) b.insert(b.end(), s.c_str(), s.c_str() + s.size() + 1);
  Align(b, 8, 0);
  uint64_t slot = address + 0x200000;
  for (size_t n = target / 300; n > 0; --n) {  // .rela.dyn
    Put(b, slot += 8, 8);
    Put(b, 8, 8);
    // Values fall within the range of addresses given to defined symbols, from 0x10000 up to the
    // last one.
    Put(b, 0x10000 + r.Below(address - 0x10000 + 1), 8);
  }
  Align(b, 4096, 0);
  Code(r, b, target / 2);
  Align(b, 4096, 0);
  // Skipped when the code already reached nine tenths of the target.
  while (b.size() < target * 9 / 10) {  // .rodata: messages, tables
    if (r.OneIn(12)) {
      for (size_t n = r.Between(16, 128); n > 0; --n) Put(b, r.Next(), 8);
    } else {
      const std::string s = Sentence(r, words) + (r.OneIn(2) ? ": %s\n" : " (%d)\n");
      b.insert(b.end(), s.c_str(), s.c_str() + s.size() + 1);
    }
  }
  Align(b, 4096, 0);
  while (b.size() < target) Put(b, r.OneIn(5) ? 0 : 0x10000 + r.Below(address - 0x10000 + 1), 8);  // .data
  return b;
}

}  // namespace

std::vector<uint8_t> MixedData(size_t size) {
  // Fixed seed: the same `size` always yields the same bytes.
  Random r(0x71786333324d4958ull);
  const Words words = Vocabulary(r, 6000);
  // Skips the shortest tenth of the sorted vocabulary and picks uniformly among the rest, i.e.
  // indices 600..5999.
  auto rareWord = [&] { return words[words.size() / 10 + r.Below(words.size() * 9 / 10)]; };
  // Licences, each in many packages word for word.
  Words licences;
  for (int i = 0; i < 6; ++i) {
    const Bytes text = DocFile(r, words, r.Between(2048, 12288));
    licences.emplace_back(text.begin(), text.end());
  }
  // Dividing by 8 first sends the remainder to the libraries: for size 100 the first two parts get
  // 36 bytes each and the libraries 28.
  const size_t docs = size / 8 * 3, headers = size / 8 * 3;

  // Documentation: per package a copyright file, a compressed changelog
  // (random bytes), sometimes a manual; sibling packages of one source repeat
  // the first two.
  std::vector<std::pair<std::string, Bytes>> queue;
  Bytes out = Archive(r, docs, [&](std::string& name) {
    // A new source fills the queue only once it is empty. Files leave from the back, so each
    // group's files come out in reverse order, and whatever is still queued when the archive is
    // full is dropped.
    if (queue.empty()) {
      const std::string source = rareWord();
      const std::string& licence = licences[r.Skewed(licences.size())];
      // Built once and queued for every sibling, so the same bytes appear up to four times in a
      // row.
      const Bytes copyright = ToBytes(Cat({"Files: *\nCopyright: ", Sentence(r, words), "\nLicense: ", source, "\n\n", licence}));
      Bytes changelog = {0x1f, 0x8b, 8, 0, 0, 0, 0, 0, 2, 3};
      for (size_t n = r.Between(128, 6144); n > 0; --n) Put(changelog, r.Next(), 8);
      for (size_t sibling = 0, siblings = 1 + r.Skewed(4); sibling < siblings; ++sibling) {
        const std::string package = Cat({"share/doc/", source, sibling > 0 ? Cat({"-", Word(r, words)}) : ""});
        queue.emplace_back(package + "/copyright", copyright);
        queue.emplace_back(package + "/changelog.Debian.gz", changelog);
        if (r.OneIn(4)) queue.emplace_back(package + "/README.md", DocFile(r, words, r.Between(2048, 32768)));
      }
    }
    auto [fileName, bytes] = std::move(queue.back());
    queue.pop_back();
    name = fileName;
    return bytes;
  });

  // Headers: libraries of a few dozen names each.
  std::string library;
  Words names;
  // Points into `licences`, which is not resized after it is filled, so the pointer stays valid.
  const std::string* licence = nullptr;
  const Bytes include = Archive(r, headers, [&](std::string& name) {
    // The first call always starts a library; after that, one file in sixteen switches to a new
    // one with 20 to 80 fresh identifiers and a new licence.
    if (names.empty() || r.OneIn(16)) {
      library = rareWord();
      names.clear();
      for (size_t n = r.Between(20, 80); n > 0; --n) names.push_back(Identifier(r, words, library));
      licence = &licences[r.Below(licences.size())];
    }
    name = Cat({"include/", library, "/", Word(r, words), ".h"});
    return HeaderFile(r, words, *licence, names, r.Between(1024, 40960));
  });
  out.insert(out.end(), include.begin(), include.end());

  // Takes whatever the first two parts left over. Each file gets a new rareWord prefix and a
  // target between 96 KiB and 1.5 MiB.
  const Bytes libraries = Archive(r, size - docs - headers, [&](std::string& name) {
    library = rareWord();
    name = Cat({"lib/lib", library, ".so.", std::to_string(r.Between(0, 9))});
    return LibraryFile(r, words, library, r.Between(98304, 1572864));
  });
  out.insert(out.end(), libraries.begin(), libraries.end());
  return out;
}

}  // namespace qxc_bench
