// Reads the XStream that xam_store_file wrote back into a file, given the
// XSet's XUID as text.
//
//   xam_read_xuid [--] XUID FILE [CONNECTION_STRING]
//   xam_read_xuid --help
//
// Without a connection string the XSet comes from the embedded cluster,
// named by QDN_CLUSTER_NAME, else "qdn" (through that variable, so that no
// name server is asked), whose store is below the user's data directory
// unless QDN_CLUSTER_STORE names another. A text that is not a valid XUID, and a
// FILE that cannot be written, are refused before the cluster, or the
// embedded cluster's store, is opened.
//
// FILE appears whole or not at all, as with read_clip: the bytes go to a new
// file beside it (mode 0666 less the umask), which replaces FILE only once
// the whole XStream has been read, each of its segments checked against its
// content address. A file replaced keeps its rights, a link, a device or a
// FIFO is never replaced, and "-" is standard output, as read_clip says.
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "ExampleProgram.h"
#include "TemporaryFile.h"
#include "XamExample.h"

namespace {

const char kUsage[] =
    "usage: %s [--] XUID FILE [CONNECTION_STRING]\n"
    "Reads the XStream of the XSet XUID (as xam_store_file prints it) into FILE (- for standard output).\n"
    "Without CONNECTION_STRING the XSet comes from the embedded cluster.\n";

// Copies the whole XStream into the file. The reads are bounded by the
// field's length: each but the last delivers bytes, the last the end.
void copyXStream(const XamVimTable& vim, int64_t xstream, int64_t length, OutputFile& file) {
  const int64_t kMostReads = length / kXStreamPieceSize + 2;
  std::vector<char> piece(kXStreamPieceSize);
  int64_t copied = 0;
  int64_t count = 0;
  for (int64_t reads = 0; reads < kMostReads && count != kEndOfXStream; ++reads) {
    xamCheck(vim.VIM_XStream_Read(xstream, piece.data(), kXStreamPieceSize, &count), "reading the XStream");
    if (count > 0) {
      file.write(piece.data(), static_cast<size_t>(count));
      copied += count;
    }
  }
  if (count != kEndOfXStream || copied != length) {
    throw std::runtime_error("the XStream gave " + std::to_string(copied) + " bytes, not its length " +
                             std::to_string(length));
  }
}

// The XUID and the file are checked already.
void readXuid(const char* text, const char* xuid, OutputFile& file, const char* cluster) {
  const XamVimTable& vim = xamVim();
  StXamHandle xsystem(vim.VIM_XSystem_Close);
  xamCheck(vim.VIM_CreateXSystem(xsystem.out()), "creating the XSystem");
  connectXSystem(vim, xsystem.get(), cluster);
  StXamHandle xset(vim.VIM_XSet_Close);
  xamCheck(vim.VIM_XSystem_OpenXSet(xsystem.get(), xuid, kReadOnly, xset.out()), std::string("opening ") + text);
  int64_t length = 0;
  xamCheck(vim.VIM_XSet_GetFieldLength(xset.get(), kFileField, &length), std::string("asking for ") + kFileField);
  StXamHandle xstream(vim.VIM_XStream_Close);
  xamCheck(vim.VIM_XSet_OpenXStream(xset.get(), kFileField, kReadOnly, xstream.out()),
           std::string("opening ") + kFileField);
  copyXStream(vim, xstream.get(), length, file);
  xstream.close("XStream");
  xset.close("XSet");
  xsystem.close("XSystem");
  file.commit();
}

}  // namespace

int main(int argc, char** argv) {
  const ProgramArguments arguments(argc, argv, kUsage, 2, 3);
  if (arguments.status() != kArgumentsAccepted) return arguments.status();
  const char* program = arguments.program();
  if (!standardStreamsChecked(program, {false, isStandardStream(arguments.operand(1))})) return 1;
  const char* text = arguments.operand(0);
  const char* cluster = arguments.cluster(2);
  return runReportingFailures(program, [&] {
    char xuid[XAMKIT_XUID_SIZE] = {};
    xamCheck(XAMToolkit_StringtoXUID(text, xuid), std::string("reading the XUID ") + text);
    OutputFile file(arguments.operand(1));
    reportEmbeddedStore(program, cluster);
    readXuid(text, xuid, file, cluster);
  });
}
