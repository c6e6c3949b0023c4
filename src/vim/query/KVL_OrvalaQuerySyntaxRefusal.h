/*
 * The refusal of a query's syntax, shared by the tokenizer's files: the
 * reason as a debug line (none for a null reason), then
 * VIMInvalidJobCmdSyntaxException with the tokenizer's syntax error message.
 * Internal to liborvala_vim.
 */
#ifndef KVL_ORVALAQUERYSYNTAXREFUSAL_H
#define KVL_ORVALAQUERYSYNTAXREFUSAL_H

#include "KQLogging.h"
#include "KVL_OrvalaQueryTokenizer.h"
#include "VIM_Exceptions.h"

[[noreturn]] inline void refuseSyntax(const char* line) {
  if (line != nullptr) {
    KQLogging::Log(KQLogging::LEVEL_DEBUG, KQLogging::APP, "[KVL_OrvalaQueryTokenizer] %s", line);
  }
  VIMInvalidJobCmdSyntaxException failure;
  failure.setMessage("%s", KVL_OrvalaQueryTokenizer::kSyntaxErrorMessage);
  throw failure;
}

#endif
