// Stores a file as an XStream of a new XSet through the XAM library and
// prints the XSet's XUID as text.
//
//   xam_store_file [--] FILE [CONNECTION_STRING]
//   xam_store_file --help
//
// Without a connection string the XSet goes to the embedded cluster, named
// by QDN_CLUSTER_NAME, else "qdn" (through that variable, so that no name
// server is asked), which keeps it for xam_read_xuid in its store (where, it
// says on standard error). The file's bytes are the binding XStream "example.file" of the
// XSet; the text is the XUID in base64, as the toolkit writes it. FILE is
// read once, as it comes, so it may be a pipe; "-" is standard input. It is
// opened, and a directory refused, before the cluster, or the embedded
// cluster's store, is.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "ExampleProgram.h"
#include "XamExample.h"

namespace {

const char kUsage[] =
    "usage: %s [--] FILE [CONNECTION_STRING]\n"
    "Stores FILE (- for standard input; a pipe will do) as an XStream of a new XSet and prints its XUID.\n"
    "Without CONNECTION_STRING the XSet goes to the embedded cluster.\n";

// Closes a file the program opened; standard input stays open.
struct FileCloser {
  void operator()(std::FILE* file) const {
    if (file != stdin) std::fclose(file);
  }
};
using StFile = std::unique_ptr<std::FILE, FileCloser>;

// The file opened for reading; throws when it cannot be, or is a directory.
StFile openFile(const char* path) {
  StFile file(isStandardStream(path) ? stdin : std::fopen(path, "rb"));
  if (!file) {
    const int error = errno;
    throw std::runtime_error(std::string("cannot open ") + path + ": " + std::strerror(error));
  }
  inputStatus(fileno(file.get()), inputName(path));
  return file;
}

// Copies the file into the XStream, piece by piece, as it reads it.
void copyFile(const XamVimTable& vim, std::FILE* file, const char* path, int64_t xstream) {
  std::vector<char> piece(kXStreamPieceSize);
  for (;;) {
    const size_t read = std::fread(piece.data(), 1, piece.size(), file);
    if (read == 0 && std::ferror(file)) {
      const int error = errno;
      throw std::runtime_error(std::string("cannot read ") + inputName(path) + ": " + std::strerror(error));
    }
    if (read == 0) return;
    int64_t written = 0;
    xamCheck(vim.VIM_XStream_Write(xstream, piece.data(), static_cast<int64_t>(read), &written),
             "writing the XStream");
    if (written != static_cast<int64_t>(read)) {
      throw std::runtime_error("the XStream took " + std::to_string(written) + " of " + std::to_string(read) +
                               " bytes");
    }
  }
}

// The text of the XUID of the new XSet that holds the file, opened already
// from path.
std::string storeFile(std::FILE* file, const char* path, const char* cluster) {
  const XamVimTable& vim = xamVim();
  StXamHandle xsystem(vim.VIM_XSystem_Close);
  xamCheck(vim.VIM_CreateXSystem(xsystem.out()), "creating the XSystem");
  connectXSystem(vim, xsystem.get(), cluster);
  StXamHandle xset(vim.VIM_XSet_Close);
  xamCheck(vim.VIM_XSystem_CreateXSet(xsystem.get(), kNewXSetMode, xset.out()), "creating the XSet");
  StXamHandle xstream(vim.VIM_XStream_Close);
  xamCheck(vim.VIM_XSet_CreateXStream(xset.get(), kFileField, kBinding, kFileMimeType, xstream.out()),
           "creating the XStream");
  copyFile(vim, file, path, xstream.get());
  xstream.close("XStream");
  char xuid[XAMKIT_XUID_SIZE] = {};
  xamCheck(vim.VIM_XSet_Commit(xset.get(), xuid), "committing the XSet");
  xset.close("XSet");
  xsystem.close("XSystem");
  char text[XAMKIT_STRING_SIZE] = {};
  xamCheck(XAMToolkit_XUIDtoString(xuid, text), "writing the XUID as text");
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  const ProgramArguments arguments(argc, argv, kUsage, 1, 2);
  if (arguments.status() != kArgumentsAccepted) return arguments.status();
  const char* program = arguments.program();
  const char* path = arguments.operand(0);
  // The XUID, printed, is the only handle to what is stored.
  if (!standardStreamsChecked(program, {isStandardStream(path), true})) return 1;
  const char* cluster = arguments.cluster(1);
  std::string xuid;
  const int status = runReportingFailures(program, [&] {
    // A file that cannot be opened fails before the cluster is reached.
    StFile file = openFile(path);
    reportEmbeddedStore(program, cluster);
    xuid = storeFile(file.get(), path, cluster);
  });
  if (status != 0) return status;
  std::printf("%s\n", xuid.c_str());
  return statusAfterOutput(program, 0);
}
