// Object identifiers: kinds, discriminators, refusals and dummy ids.
#include "KQObjectGuid.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "KQBlobGuid.h"
#include "KQClipGuid.h"
#include "KQException.h"

namespace {

const std::string kClipCA = "B0JUI7IC500CGe74VV151UJV5MM";
const std::string kBlobCA = "B0JUI7IC500CGx74VV151UJV5MM";

TEST(KQObjectGuid, KindsAndDiscriminators) {
  const struct {
    std::string id;
    bool clip;
    bool blob;
    const char* method;
    const char* discriminator;  // NULL: none
  } cases[] = {
      {kClipCA, true, false, "MD5", nullptr},
      {kBlobCA, false, true, "MD5", nullptr},
      {kClipCA + "0123456789ABC", true, false, "MG", "0123456789ABC"},
      {kBlobCA + std::string(37, 'Q'), false, true, "MG", "QQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQ"},
  };
  for (const auto& c : cases) {
    KQObjectGuid id(c.id.c_str());
    EXPECT_EQ(id.toString(), c.id);
    EXPECT_FALSE(id.isEmpty());
    EXPECT_EQ(id.isClipID(), c.clip) << c.id;
    EXPECT_EQ(id.isBlobID(), c.blob) << c.id;
    EXPECT_STREQ(id.GetMethod(), c.method) << c.id;
    EXPECT_EQ(std::string(id.GetCA()), c.id.substr(0, 27));
    if (c.discriminator == nullptr) {
      EXPECT_EQ(id.GetDiscriminator(), nullptr) << c.id;
    } else {
      EXPECT_STREQ(id.GetDiscriminator(), c.discriminator) << c.id;
    }
  }
}

TEST(KQObjectGuid, EmptyIdentifier) {
  KQObjectGuid id;
  EXPECT_TRUE(id.isEmpty());
  EXPECT_EQ(id.GetCA(), nullptr);
  EXPECT_EQ(id.GetDiscriminator(), nullptr);
  EXPECT_STREQ(id.GetMethod(), "MD5");
  EXPECT_FALSE(id.isClipID());
  EXPECT_FALSE(id.isBlobID());
}

TEST(KQObjectGuid, RefusedTextsKeepThePreviousValue) {
  const std::string refused[] = {
      kClipCA.substr(0, 26),                             // too short
      kClipCA.substr(0, 13) + "u" + kClipCA.substr(14),  // a dummy kind
      kClipCA.substr(0, 13) + "E" + kClipCA.substr(14),
      kClipCA + std::string(38, 'A'),  // 65 characters: more than the field holds
      kClipCA + std::string(1000, 'A'),
  };
  KQObjectGuid id(kBlobCA.c_str());
  for (const std::string& text : refused) {
    EXPECT_THROW(id.SetID(text.c_str()), KQParameterException) << text;
    EXPECT_EQ(id.toString(), kBlobCA);
  }
  EXPECT_THROW(id.SetID(nullptr), KQParameterException);
  EXPECT_EQ(id.toString(), kBlobCA);
  const std::string longest = kClipCA + std::string(37, 'A');
  EXPECT_NO_THROW(id.SetID(longest.c_str()));
  EXPECT_EQ(id.toString(), longest);
}

TEST(KQObjectGuid, DummyIdentifiers) {
  std::set<std::string> seen;
  for (int i = 0; i < 20; ++i) {
    KQObjectGuid id;
    id.SetDummyID();
    const std::string text = id.toString();
    ASSERT_EQ(text.size(), 27u);
    EXPECT_EQ(text[13], 'u');
    EXPECT_TRUE(id.isBlobID());
    EXPECT_FALSE(id.isClipID());
    EXPECT_STREQ(id.GetMethod(), "MD5");
    EXPECT_TRUE(seen.insert(text).second);
  }
}

TEST(KQObjectGuid, CopyAndCompare) {
  KQObjectGuid a((kClipCA + "XYZ").c_str());
  KQObjectGuid b(a);
  EXPECT_TRUE(a == b);
  EXPECT_STREQ(b.GetDiscriminator(), "XYZ");
  KQObjectGuid c(kBlobCA.c_str());
  EXPECT_TRUE(a != c);
  c = a;
  EXPECT_TRUE(a == c);
  EXPECT_STREQ(c.GetMethod(), "MG");
  EXPECT_STREQ(c.GetCA(), kClipCA.c_str());
}

TEST(KQObjectGuid, TypeCharacters) {
  KQObjectGuid plain;
  KQClipGuid clip(kClipCA.c_str());
  KQBlobGuid blob(kBlobCA.c_str());
  const KQObjectGuid* ids[] = {&plain, &clip, &blob};
  const char expected[] = {'u', 'e', 'x'};
  for (int i = 0; i < 3; ++i) EXPECT_EQ(ids[i]->GetTypeChar(), expected[i]);
  EXPECT_TRUE(clip.isClipID());
  EXPECT_TRUE(blob.isBlobID());
}

}  // namespace
