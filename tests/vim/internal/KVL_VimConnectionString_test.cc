// The rewrite of a XAM connection string into the core's form: the
// addresses stay, the query keeps the credentials in every form the
// credential module takes, with their values byte for byte, and a string the
// XAM library's buffer could not hold is refused, never cut.
#include "KVL_VimConnectionString.h"

#include <gtest/gtest.h>

#include <string>

#include "VIM_Exceptions.h"

namespace {

TEST(VimConnectionStringTest, TheQueryKeepsTheCredentialsAndNothingElse) {
  const struct {
    const char* given;
    const char* rewritten;
  } rows[] = {
      // The name and secret pair, in either order, among other elements.
      {"qdn?secret=s&x=1&name=u", "qdn?name=u,secret=s"},
      {"qdn?name=u&secret=s", "qdn?name=u,secret=s"},
      {"qdn?x=1,secret=s,name=u,y=2", "qdn?name=u,secret=s"},
      // A name alone, a secret alone, other elements alone: no query.
      {"qdn?name=u", "qdn"},
      {"qdn?secret=s&x=1", "qdn"},
      {"qdn?x=1", "qdn"},
      // A profile file: "zuv=" in any case, or a path without a key.
      {"qdn?zuv=/etc/profile.pea", "qdn?/etc/profile.pea"},
      {"qdn?ZuV=/etc/profile.pea", "qdn?/etc/profile.pea"},
      {"qdn?/etc/profile.pea", "qdn?/etc/profile.pea"},
      {"qdn?", "qdn?"},
      {"qdn", "qdn"},
      // Blanks before the "?" stay; in the query they go, except inside a value.
      {"my host?name = u & secret = s", "my host?name=u,secret=s"},
      {"qdn? name=u v & secret=s t ", "qdn?name=u v,secret=s t"},
      // A credential's value is never altered: "zuv=" inside it stays.
      {"qdn?name=u&secret=abzuv=cd", "qdn?name=u,secret=abzuv=cd"},
      // The other forms the credential module takes reach the pool.
      {"qdn?name=u&b64secret=c2VjcmV0", "qdn?name=u,b64secret=c2VjcmV0"},
      {"qdn?b64secret=c2VjcmV0&name=u&secret=s", "qdn?name=u,secret=s"},
      {"qdn?path=/etc/p.pea", "qdn?path=/etc/p.pea"},
      {"qdn?name=u&secret=s&path=/etc/p.pea", "qdn?name=u,secret=s,path=/etc/p.pea"},
      {"qdn?name=u&secret=s&zuv=/etc/my p.pea", "qdn?name=u,secret=s,path=/etc/my p.pea"},
      {"a:1,b:2?name=u&secret=s", "a:1,b:2?name=u,secret=s"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(row.rewritten, processVimCxnString(row.given)) << row.given;
  }
}

TEST(VimConnectionStringTest, AStringTheBufferCannotHoldIsRefusedNotCut) {
  const std::string fits = "qdn?name=u&secret=" + std::string(kVimConnectionStringSize - 19, 's');
  ASSERT_EQ(static_cast<size_t>(kVimConnectionStringSize - 1), fits.size());
  EXPECT_EQ("qdn?name=u,secret=" + std::string(kVimConnectionStringSize - 19, 's'), processVimCxnString(fits.c_str()));
  for (const std::string& refused : {fits + "s", fits + std::string(4096, 's')}) {
    try {
      processVimCxnString(refused.c_str());
      ADD_FAILURE() << refused.size();
    } catch (const VIMInvalidParamException&) {
    }
  }
  EXPECT_THROW(processVimCxnString(nullptr), VIMInvalidParamException);
}

}  // namespace
