// What an XSet's text may hold, by where it enters, through the stand-in XAM
// library on the embedded cluster: a string or datetime value, an XStream's
// MIME type, a property's or an XStream's name, and each of them edited into
// an exported package and imported. A value is either stored, committed,
// exported and imported back the same under the same XUID, or refused with
// its status and nothing is stored (an import package as a whole: its close
// answers 1024 and the XSet does not commit). A datetime set after its
// creation keeps the length it was created with, through the export and
// the import too. Line breaks and tabs stay text; only an
// XStream's type and name, which its data part's header carries, refuse a
// line break; a control character that XML cannot carry is refused
// everywhere.
#include <gtest/gtest.h>
#include <stdint.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "VimXSystemFixture.h"

namespace {

const char kFieldTextProfile[] = "texter";
const char kFieldTextSecret[] = "T3xtSecret";
const char kValidateOnImport[] = ".vnd.kvlorvala.validate.md5.on.import";
const char kPlaceholder[] = "PLACEHOLDER";

const int kStored = 0;
const int kInvalidParam = 1003;
const int kNotUTF8 = 1004;
const int kInvalidMimeType = 1006;
const int kXSetCorrupt = 1023;
const int kInvalidHoldId = 1044;
const int kXStreamCorrupt = 1024;

// One value and what each entry answers to it (kStored: it is kept).
struct FieldTextRow {
  const char* what;
  std::string value;
  int text;  // a string or datetime value, and a property's name
  int type;  // an XStream's MIME type
  int name;  // an XStream's name
  int hold;  // a hold id (listed as the field ".xset.hold.list." and the id)
};

std::vector<FieldTextRow> fieldTextRows() {
  std::string euros;
  for (int i = 0; i < 150; ++i) euros += "\xE2\x82\xAC";
  return {
      {"carriage return", "a\rb", kStored, kInvalidMimeType, kInvalidParam, kStored},
      {"line feed", "a\nb", kStored, kInvalidMimeType, kInvalidParam, kStored},
      {"tab", "a\tb", kStored, kStored, kStored, kStored},
      {"control character 0x01", "a\001b", kNotUTF8, kNotUTF8, kNotUTF8, kInvalidHoldId},
      {"delete 0x7F", "a\177b", kStored, kStored, kStored, kStored},
      {"the five XML specials", "<a> & \"b\" 'c'", kStored, kStored, kStored, kStored},
      // A hold id is at most 64 bytes.
      {"450 bytes of three-byte characters", euros, kStored, kStored, kStored, kInvalidParam},
  };
}

// The text as the export writes it inside XML: the specials as entities,
// every other character below a blank as a character reference.
std::string fieldTextReferenced(const std::string& text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          out += "&#" + std::to_string(static_cast<unsigned char>(c)) + ";";
        } else {
          out += c;
        }
    }
  }
  return out;
}

class VimXSetFieldTextTest : public VimXSetPackageTest {
protected:
  VimXSetFieldTextTest() : VimXSetPackageTest("qdn-fieldtext", kFieldTextProfile, kFieldTextSecret) {}


  // Writes package into the import XStream of a new XSet and closes it;
  // the XSet, and the first status that was not 0 (0 when none).
  int importPackage(const std::string& package, int64_t* xset) {
    *xset = newXSet();
    int64_t stream = 0;
    EXPECT_EQ(0, vim->VIM_XSet_OpenImportXStream(*xset, &stream));
    int64_t count = 0;
    int status = vim->VIM_XStream_Write(stream, package.data(), static_cast<int64_t>(package.size()), &count);
    if (status == 0) {
      status = vim->VIM_XStream_Close(stream);
    }
    if (status != 0) {
      EXPECT_EQ(0, vim->VIM_XStream_Abandon(stream));
      EXPECT_EQ(0, vim->VIM_XStream_Close(stream));
    }
    return status;
  }

  // xset committed, exported and imported into a new XSet, which is
  // committed under the same XUID and holds the same application fields;
  // that XSet exports and imports back the same again. xset is closed.
  void expectRoundTrip(int64_t xset) {
    const std::string xuid = commit(xset);
    const std::string fields = appFields(xset);
    std::string package = exported(xset);
    EXPECT_EQ(0, vim->VIM_XSet_Close(xset));
    for (int turn = 0; turn < 2; ++turn) {
      SCOPED_TRACE(turn == 0 ? "imported" : "imported again");
      int64_t imported = 0;
      ASSERT_EQ(0, importPackage(package, &imported));
      EXPECT_EQ(xuid, commit(imported));
      EXPECT_EQ(fields, appFields(imported));
      package = exported(imported);
      EXPECT_EQ(0, vim->VIM_XSet_Close(imported));
    }
  }

  // Applies one entry to a new XSet: what it answers; a stored value makes
  // the round trip, a refused one leaves no application field behind.
  void expectEntry(const char* entry, int expected, const std::function<int(int64_t)>& apply) {
    SCOPED_TRACE(entry);
    const int64_t xset = newXSet();
    ASSERT_EQ(0, vim->VIM_XSet_CreateString(xset, "app.string", 1, "before"));
    EXPECT_EQ(expected, apply(xset));
    if (expected == kStored) {
      expectRoundTrip(xset);
      return;
    }
    EXPECT_EQ("[app.string] [" + std::string(kStringType) + "] binding 6 [before]\n", appFields(xset));
    EXPECT_EQ(0, vim->VIM_XSet_Close(xset));
  }

  // A committed XSet's package with its placeholder text (held by the
  // property or XStream element of name) replaced by replacement, and its
  // length attribute made the length of value.
  static std::string edited(std::string package, const char* kind, const char* name, const std::string& placeholder,
                            const std::string& replacement, const std::string& value) {
    const size_t element = package.find(std::string("<") + kind + " name=\"" + name + "\"");
    EXPECT_NE(std::string::npos, element);
    if (element == std::string::npos) return package;
    if (std::strcmp(kind, "property") == 0) {
      const std::string marker = "length=\"";
      const size_t length = package.find(marker, element) + marker.size();
      package.replace(length, package.find('"', length) - length, std::to_string(value.size()));
    }
    const size_t at = package.find(placeholder, element);
    EXPECT_NE(std::string::npos, at);
    if (at != std::string::npos) package.replace(at, placeholder.size(), replacement);
    return package;
  }

  // The edited package imported: stored, it commits, reads back the value
  // as check has it and exports and imports back the same; refused, the
  // import fails and the XSet does not commit.
  void expectImport(const char* form, bool stored, const std::string& package,
                    const std::function<void(int64_t)>& check) {
    SCOPED_TRACE(form);
    // An edited package's clips no longer hash to their recorded ids.
    struct Unvalidated {
      const XamVimTable* vim;
      int64_t xsystem;
      ~Unvalidated() { EXPECT_EQ(0, vim->VIM_XSystem_SetBoolean(xsystem, kValidateOnImport, 1)); }
    } unvalidated{vim, xsystem};
    ASSERT_EQ(0, vim->VIM_XSystem_SetBoolean(xsystem, kValidateOnImport, 0));
    int64_t xset = 0;
    const int status = importPackage(package, &xset);
    if (!stored) {
      EXPECT_EQ(kXStreamCorrupt, status) << "the package is refused as a whole";
      char xuid[kXuidSize] = {};
      EXPECT_EQ(kXSetCorrupt, vim->VIM_XSet_Commit(xset, xuid)) << "a refused import stores nothing";
      EXPECT_EQ(0, vim->VIM_XSet_Abandon(xset));
      EXPECT_EQ(0, vim->VIM_XSet_Close(xset));
      return;
    }
    ASSERT_EQ(0, status);
    check(xset);
    expectRoundTrip(xset);
  }
};

TEST_F(VimXSetFieldTextTest, AValueIsKeptThroughExportAndImportOrRefusedAtItsEntry) {
  for (const FieldTextRow& row : fieldTextRows()) {
    SCOPED_TRACE(row.what);
    const std::string& v = row.value;
    const std::string type = "text/" + v;
    const std::string name = "app.name." + v;
    expectEntry("create string", row.text,
                [&](int64_t x) { return vim->VIM_XSet_CreateString(x, "app.value", 0, v.c_str()); });
    expectEntry("set string", row.text, [&](int64_t x) { return vim->VIM_XSet_SetString(x, "app.string", v.c_str()); });
    expectEntry("create datetime", row.text,
                [&](int64_t x) { return vim->VIM_XSet_CreateDatetime(x, "app.value", 1, v.c_str()); });
    expectEntry("set datetime", row.text, [&](int64_t x) {
      int status = vim->VIM_XSet_CreateDatetime(x, "app.datetime", 1, "2026-01-01T00:00:00");
      if (status == 0) status = vim->VIM_XSet_SetDatetime(x, "app.datetime", v.c_str());
      if (status != 0) {
        EXPECT_EQ(0, vim->VIM_XSet_DeleteField(x, "app.datetime"));
      }
      return status;
    });
    expectEntry("property name", row.text,
                [&](int64_t x) { return vim->VIM_XSet_CreateString(x, name.c_str(), 1, "value"); });
    expectEntry("XStream type", row.type, [&](int64_t x) {
      int64_t writer = 0;
      const int status = vim->VIM_XSet_CreateXStream(x, "app.xstream", 1, type.c_str(), &writer);
      if (status == 0) {
        int64_t count = 0;
        EXPECT_EQ(0, vim->VIM_XStream_Write(writer, "bytes", 5, &count));
        EXPECT_EQ(0, vim->VIM_XStream_Close(writer));
      }
      return status;
    });
    expectEntry("XStream name", row.name, [&](int64_t x) {
      int64_t writer = 0;
      const int status = vim->VIM_XSet_CreateXStream(x, name.c_str(), 0, kOctets, &writer);
      if (status == 0) {
        int64_t count = 0;
        EXPECT_EQ(0, vim->VIM_XStream_Write(writer, "bytes", 5, &count));
        EXPECT_EQ(0, vim->VIM_XStream_Close(writer));
      }
      return status;
    });

    {
      // A hold of the stored XSet, through the XSystem. Its export imports
      // back once the hold is released: an import does not replace an XSet
      // under hold.
      SCOPED_TRACE("hold id");
      const int64_t held = newXSet();
      const std::string xuid = commit(held);
      EXPECT_EQ(0, vim->VIM_XSet_Close(held));
      EXPECT_EQ(row.hold, vim->VIM_XSystem_HoldXSet(xsystem, xuid.data(), v.c_str()));
      const auto holds = [&](int64_t x) {
        int64_t iterator = 0;
        EXPECT_EQ(0, vim->VIM_XSet_OpenFieldIterator(x, ".xset.hold.list.", &iterator));
        return listedBy(iterator);
      };
      int64_t opened = 0;
      ASSERT_EQ(0, vim->VIM_XSystem_OpenXSet(xsystem, xuid.data(), "readonly", &opened));
      if (row.hold != kStored) {
        EXPECT_EQ(std::vector<std::string>{}, holds(opened)) << "no hold stored";
        EXPECT_EQ(0, vim->VIM_XSet_Close(opened));
      } else {
        const std::string package = exported(opened);
        EXPECT_EQ(0, vim->VIM_XSet_Close(opened));
        EXPECT_EQ(0, vim->VIM_XSystem_ReleaseXSet(xsystem, xuid.data(), v.c_str()));
        int64_t imported = 0;
        ASSERT_EQ(0, importPackage(package, &imported));
        EXPECT_EQ(xuid, commit(imported));
        EXPECT_EQ(std::vector<std::string>{".xset.hold.list." + v}, holds(imported));
        EXPECT_NE("", exported(imported));
        EXPECT_EQ(0, vim->VIM_XSet_Close(imported));
      }
    }

    // The import: a package exported with placeholders, the value edited in
    // as the export writes text, and raw where XML text keeps it as it is.
    const int64_t source = newXSet();
    ASSERT_EQ(0, vim->VIM_XSet_CreateString(source, "app.string", 1, kPlaceholder));
    int64_t writer = 0;
    ASSERT_EQ(0, vim->VIM_XSet_CreateXStream(source, "app.xstream", 0, (std::string("text/") + kPlaceholder).c_str(),
                                             &writer));
    EXPECT_EQ(0, vim->VIM_XStream_Close(writer));
    commit(source);
    const std::string package = exported(source);
    EXPECT_EQ(0, vim->VIM_XSet_Close(source));
    const auto stringIs = [&](int64_t x) {
      char text[512] = {};
      EXPECT_EQ(0, vim->VIM_XSet_GetString(x, "app.string", text));
      EXPECT_EQ(v, text);
    };
    const auto typeIs = [&](int64_t x) {
      char text[512] = {};
      EXPECT_EQ(0, vim->VIM_XSet_GetFieldType(x, "app.xstream", text));
      EXPECT_EQ(type, text);
    };
    const std::string placeholder = std::string(">") + kPlaceholder + "<";
    expectImport("imported string, referenced", row.text == kStored,
                 edited(package, "property", "app.string", placeholder, ">" + fieldTextReferenced(v) + "<", v),
                 stringIs);
    if (v.find_first_of("\r\n\t&<>\"'") == std::string::npos) {
      expectImport("imported string, raw", row.text == kStored,
                   edited(package, "property", "app.string", placeholder, ">" + v + "<", v), stringIs);
    }
    const std::string nameAttribute = "<property name=\"app.string\"";
    std::string renamed = package;
    renamed.replace(renamed.find(nameAttribute), nameAttribute.size(),
                    "<property name=\"app.name." + fieldTextReferenced(v) + "\"");
    expectImport("imported property name, referenced", row.text == kStored, renamed, [&](int64_t x) {
      unsigned char contained = 0;
      EXPECT_EQ(0, vim->VIM_XSet_ContainsField(x, name.c_str(), &contained));
      EXPECT_EQ(1, contained);
    });
    expectImport("imported XStream type, referenced", row.type == kStored,
                 edited(package, "xstream", "app.xstream", std::string("\"text/") + kPlaceholder + "\"",
                        "\"text/" + fieldTextReferenced(v) + "\"", v),
                 typeIs);
  }
}

}  // namespace
