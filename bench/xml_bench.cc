// KQXMLReader::parseAll of a 5 MiB clip descriptor with 20000 tags, next to a
// bare Xerces-C SAX parse of the same bytes with an empty handler. The
// reader is timed without and with the release of the tree it built. Both
// switch settings for characters that XML forbids are measured
// (allowed is the process default and rewrites the input on the way in).
#include <benchmark/benchmark.h>

#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/parsers/SAXParser.hpp>
#include <xercesc/sax/HandlerBase.hpp>
#include <xercesc/util/PlatformUtils.hpp>

#include <cstdio>
#include <string>
#include <vector>

#include "KQStreams.h"
#include "KQUtils.h"
#include "KQXMLReader.h"
#include "KQXMLTag.h"
#include "Rates.h"

namespace {

const size_t kDocumentSize = 5 * 1024 * 1024;
const int kTagCount = 20000;
// vcml and vclipcontents, then one tag per blob.
const int kBlobCount = kTagCount - 2;

// A descriptor of exactly kDocumentSize bytes: a header, then kBlobCount blob
// tags whose attribute values (some with entities) share out the rest.
std::string makeDescriptor() {
  const std::string head =
      "<?xml version='1.0' encoding='UTF-8' standalone='no'?>\n"
      "<vcml version=\"2\" name=\"bench\">\n<vclipcontents>\n";
  const std::string tail = "</vclipcontents>\n</vcml>\n";
  std::string doc = head;
  std::vector<std::string> tags;
  size_t used = head.size() + tail.size();
  char prefix[160];
  for (int i = 0; i < kBlobCount; ++i) {
    std::snprintf(prefix, sizeof(prefix),
                  "<vclipblob id=\"%d\" size=\"%d\" offset=\"%d\" md5=\"%032x\" note=\"a&amp;b &lt;%d&gt;\" data=\"", i,
                  100 + i, i * 100, i, i);
    tags.emplace_back(prefix);
    used += tags.back().size() + 4;  // the data value's closing quote, "/>" and a line feed
  }
  const size_t padding = kDocumentSize - used;
  for (int i = 0; i < kBlobCount; ++i) {
    const size_t share = padding / kBlobCount + (static_cast<size_t>(i) < padding % kBlobCount ? 1 : 0);
    std::string data(share, 'x');
    for (size_t j = 0; j < share; j += 16) data[j] = static_cast<char>('A' + (i + j) % 26);
    doc += tags[static_cast<size_t>(i)] + data + "\"/>\n";
  }
  doc += tail;
  return doc;
}

const std::string& descriptor() {
  static const std::string doc = makeDescriptor();
  return doc;
}

void BM_BareXercesSAX(benchmark::State& state) {
  xercesc::XMLPlatformUtils::Initialize();
  const std::string& doc = descriptor();
  xercesc::HandlerBase handler;
  xercesc::SAXParser parser;
  parser.setValidationScheme(xercesc::SAXParser::Val_Never);
  parser.setLoadExternalDTD(false);
  parser.setDocumentHandler(&handler);
  parser.setErrorHandler(&handler);
  for (auto _ : state) {
    xercesc::MemBufInputSource source(reinterpret_cast<const XMLByte*>(doc.data()), doc.size(), "bench", false);
    parser.parse(source);
  }
  reportBytesRate(state, static_cast<double>(state.iterations()), static_cast<double>(doc.size()));
}

// range(0): invalid characters allowed; range(1): the tree's release is
// timed too.
void BM_KQXMLReaderParseAll(benchmark::State& state) {
  const unsigned char allowInvalid = static_cast<unsigned char>(state.range(0));
  const bool timeRelease = state.range(1) != 0;
  const unsigned char previous = KQUtils::isReadOfInvalidXMLAllowed();
  KQUtils::SetAllowReadOfInvalidXML(allowInvalid);
  std::string doc = descriptor();
  for (auto _ : state) {
    KQBasicGenericStream* stream =
        KQStreams::createMemStream(&doc[0], static_cast<KQLong>(doc.size()), KQMemStream::eInput, 0);
    stream->init();
    KQXMLTagPtr root;
    {
      KQXMLReader reader(*stream);
      root = reader.parseAll();
      benchmark::DoNotOptimize(root.get());
    }
    if (!timeRelease) state.PauseTiming();
    root = nullptr;
    stream->close();
    if (!timeRelease) state.ResumeTiming();
  }
  reportBytesRate(state, static_cast<double>(state.iterations()), static_cast<double>(doc.size()));
  KQUtils::SetAllowReadOfInvalidXML(previous);
}

}  // namespace

BENCHMARK(BM_BareXercesSAX)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KQXMLReaderParseAll)
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->ArgNames({"allowInvalid", "withRelease"})
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
