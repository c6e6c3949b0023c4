// The capability document built from switches: the default is the document
// the embedded clusters always handed out, each switch changes its own
// attribute only, and the text form reads back to the same document.
#include "testcluster/Capabilities.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace testcluster {
namespace {

// Byte for byte what the embedded clusters answered before they had switches.
const char kEmbeddedDocument[] =
    "<capabilities><read allowed=\"true\"/><write allowed=\"true\"/><exist allowed=\"true\"/>"
    "<delete allowed=\"true\"/><clip-copy allowed=\"true\"/><clip-enumeration allowed=\"true\"/>"
    "<compliance ebr=\"supported\" retention-hold=\"supported\"/>"
    "<retention-hold allowed=\"true\"/></capabilities>";

// The six access elements every expected document starts with, each allowed; the compliance,
// retention and retention-hold parts follow them.
const char kAccessElements[] =
    "<capabilities><read allowed=\"true\"/><write allowed=\"true\"/><exist allowed=\"true\"/>"
    "<delete allowed=\"true\"/><clip-copy allowed=\"true\"/><clip-enumeration allowed=\"true\"/>";

// Builds an expected document. The compliance element is passed whole, the retention element is
// passed whole or left empty to omit it, and the last argument is the retention-hold allowed
// value. For example, documentOf(defaultCompliance, "", "true") equals kEmbeddedDocument.
std::string documentOf(const std::string& compliance, const std::string& retention, const char* allowed) {
  // The parts are joined in the order the document puts them: compliance, then retention, then the
  // closing retention-hold element. The char array plus a std::string yields a std::string, so the
  // whole chain builds one string.
  return kAccessElements + compliance + retention + "<retention-hold allowed=\"" + allowed + "\"/></capabilities>";
}

// The access elements with the attributes given to "read" and "delete".
std::string documentWithPools(const std::string& readAttributes, const std::string& deleteAttributes) {
  // Each attribute string is placed right after that element's allowed attribute, so it must begin
  // with a space. Everything else is the default document.
  return "<capabilities><read allowed=\"true\"" + readAttributes +
         "/><write allowed=\"true\"/><exist allowed=\"true\"/><delete allowed=\"true\"" + deleteAttributes +
         "/><clip-copy allowed=\"true\"/><clip-enumeration allowed=\"true\"/>"
         "<compliance ebr=\"supported\" retention-hold=\"supported\"/><retention-hold allowed=\"true\"/>"
         "</capabilities>";
}

// A builder nobody touched and a text form with no entries both give the default document.
TEST(Capabilities, TheDefaultIsTheEmbeddedClustersDocument) {
  EXPECT_EQ(Capabilities().document(), kEmbeddedDocument);
  // An empty text has no entries, so nothing is changed or rejected.
  EXPECT_EQ(Capabilities::fromText("").document(), kEmbeddedDocument);
}

TEST(Capabilities, EachSwitchChangesItsOwnAttributeAndTheTextFormReadsBack) {
  // The compliance element as it stands when neither the ebr switch nor the hold-support switch is
  // changed.
  const std::string defaultCompliance = "<compliance ebr=\"supported\" retention-hold=\"supported\"/>";
  struct Case {
    const char* name;
    std::function<void(Capabilities&)> set;
    std::string expected;
  } cases[] = {
      {"mode", [](Capabilities& c) { c.mode("gov\"&<x>"); },
       documentOf("<compliance mode=\"gov&quot;&amp;&lt;x&gt;\" ebr=\"supported\" retention-hold=\"supported\"/>", "",
                  "true")},
      {"no ebr", [](Capabilities& c) { c.eventBasedRetention(false); },
       documentOf("<compliance ebr=\"unsupported\" retention-hold=\"supported\"/>", "", "true")},
      {"no holds", [](Capabilities& c) { c.holdSupported(false); },
       documentOf("<compliance ebr=\"supported\" retention-hold=\"unsupported\"/>", "", "true")},
      {"holds not allowed", [](Capabilities& c) { c.holdAllowed(false); }, documentOf(defaultCompliance, "", "false")},
      {"min-max", [](Capabilities& c) { c.minMax(true); },
       documentOf("<compliance ebr=\"supported\" retention-hold=\"supported\" min-max=\"supported\"/>", "", "true")},
      {"min-max off", [](Capabilities& c) { c.minMax(false); },
       documentOf("<compliance ebr=\"supported\" retention-hold=\"supported\" min-max=\"unsupported\"/>", "", "true")},
      {"fixed limits", [](Capabilities& c) { c.fixedMaximum(10).fixedMinimum(0); },
       documentOf(defaultCompliance, "<retention fixedminimum=\"0\" fixedmaximum=\"10\"/>", "true")},
      {"every retention value",
       [](Capabilities& c) {
         // The setters return the builder, so calls chain. The expected element writes the five
         // values in a fixed order (fixedminimum, fixedmaximum, variableminimum, variablemaximum,
         // default), not in call order. Negative values are written as given.
         c.retentionDefault(-2).variableMaximum(-1).variableMinimum(5).fixedMaximum(7).fixedMinimum(1);
       },
       documentOf(defaultCompliance,
                  "<retention fixedminimum=\"1\" fixedmaximum=\"7\" variableminimum=\"5\" variablemaximum=\"-1\" "
                  "default=\"-2\"/>",
                  "true")},
      {"unsupported and not allowed", [](Capabilities& c) { c.holdSupported(false).holdAllowed(false); },
       documentOf("<compliance ebr=\"supported\" retention-hold=\"unsupported\"/>", "", "false")},
      {"read pools", [](Capabilities& c) { c.readPools("default,P1"); },
       documentWithPools(" pools=\"default,P1\"", "")},
      {"delete pools", [](Capabilities& c) { c.deletePools("P2"); }, documentWithPools("", " pools=\"P2\"")},
      {"both lists, one empty", [](Capabilities& c) { c.readPools("").deletePools("default"); },
       documentWithPools(" pools=\"\"", " pools=\"default\"")},
      {"pool ids escaped", [](Capabilities& c) { c.readPools("a\"&b,<c>").deletePools("d:e"); },
       documentWithPools(" pools=\"a&quot;&amp;b,&lt;c&gt;\"", " pools=\"d:e\"")},
  };
  // Each case is checked twice: the document the builder makes, and the document read back from
  // the builder's own text form.
  for (const Case& c : cases) {
    // A fresh builder per case keeps one case's switches from reaching the next.
    Capabilities capabilities;
    c.set(capabilities);
    EXPECT_EQ(capabilities.document(), c.expected) << c.name;
    // fromText collects here every entry it could not take; a round trip must leave it empty.
    std::vector<std::string> rejected;
    // Reading the text form back must give the same document. So the text carries every switch,
    // including an escaped mode and an empty pool list.
    EXPECT_EQ(Capabilities::fromText(capabilities.environmentText(), &rejected).document(), c.expected)
        << c.name << ": " << capabilities.environmentText();
    EXPECT_TRUE(rejected.empty()) << c.name;
  }
}

TEST(Capabilities, TheTextFormIgnoresEveryEntryThatIsNotOneKnownSwitch) {
  std::vector<std::string> rejected;
  // Entries are split on ';' and each is key:value. The empty entry between ";;" is skipped
  // without being reported. Of the 17 entries, only three are taken: min-max:supported,
  // retention-hold:notallowed and default:-2. A later valid entry still counts after rejected
  // ones.
  const Capabilities read = Capabilities::fromText(
      "ebr:maybe;;min-max:supported;retention-hold;default:12s;fixedmaximum:;mode:;colour:blue;"
      "fixedmaximum:99999999999999999999;retention-hold:notallowed;default:-2;"
      "default: 5;fixedminimum:+3;variableminimum:-;variablemaximum:1 ;fixedminimum:--1;fixedminimum:0x10",
      &rejected);
  // Only the three accepted entries show. min-max becomes supported, the retention element carries
  // just default -2, and notallowed turns the retention-hold allowed value to false.
  EXPECT_EQ(read.document(),
            documentOf("<compliance ebr=\"supported\" retention-hold=\"supported\" min-max=\"supported\"/>",
                       "<retention default=\"-2\"/>", "false"));
  // Rejected entries are kept verbatim and in input order, trailing space included. Numbers with a
  // sign other than a leading '-', a space, a hex prefix, a unit, no digits or a value past the
  // integer range are all refused.
  EXPECT_EQ(rejected, (std::vector<std::string>{"ebr:maybe", "retention-hold", "default:12s", "fixedmaximum:", "mode:",
                                                "colour:blue", "fixedmaximum:99999999999999999999", "default: 5",
                                                "fixedminimum:+3", "variableminimum:-", "variablemaximum:1 ",
                                                "fixedminimum:--1", "fixedminimum:0x10"}));
  // Nor does the builder take a mode the text form cannot carry.
  for (const char* mode : {"", "a;b"}) {
    // An empty mode could not be read back (mode: is rejected above), and a ';' would split the
    // entry, so the builder throws for both.
    EXPECT_THROW(Capabilities().mode(mode), std::invalid_argument) << mode;
  }
  // Nor a pool list; an empty one it carries.
  EXPECT_THROW(Capabilities().readPools("a;b"), std::invalid_argument);
  // A ';' anywhere in a pool list throws, even when it is the whole list.
  EXPECT_THROW(Capabilities().deletePools(";"), std::invalid_argument);
}

// The pool lists' text form is the key and the list as written, a later
// entry replacing an earlier one.
TEST(Capabilities, ThePoolListsTextFormIsKeyAndList) {
  // Only the pool lists are set here, so the text also shows the default switches ahead of them.
  Capabilities capabilities;
  // The setters chain; each list is kept exactly as written, not sorted or split.
  capabilities.readPools("default,P1").deletePools("P1,default");
  // The default switches come first (ebr, hold support, hold allowed), and min-max is absent while
  // unset. Then come read-pools and delete-pools, each with its list unchanged.
  EXPECT_EQ(
      "ebr:supported;retention-hold:supported;retention-hold:allowed;read-pools:default,P1;"
      "delete-pools:P1,default",
      capabilities.environmentText());
  std::vector<std::string> rejected;
  // The later read-pools entry replaces "x". An empty delete-pools value is accepted and gives
  // pools="", unlike an empty mode.
  EXPECT_EQ(Capabilities::fromText("read-pools:x;delete-pools:;read-pools:default,P1", &rejected).document(),
            documentWithPools(" pools=\"default,P1\"", " pools=\"\""));
  EXPECT_TRUE(rejected.empty());
}

}  // namespace
}  // namespace testcluster
