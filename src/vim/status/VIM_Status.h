/*
 * The statuses the application sees and their XAM error tokens.
 *
 * Statuses that have a class are named by the class (VIM_Exceptions.h,
 * `kStatus`); the ones named here have a token but no class: success, the
 * statuses this library never produces (they exist so that an application
 * can ask for their token), and 1027, which XSystem authentication returns
 * rather than raises.
 *
 * Tokens are "kvlorvala/" followed by the status name: the 49 XAM statuses
 * and 84 core error codes. Codes the core has retired or never sends to the
 * VIM (-10028, -10165, -10167, -10168, 0 and 12 of the core) have no token.
 *
 * Thread-safety: thread-safe; the table is constant and nothing keeps state.
 */
#ifndef VIM_STATUS_H
#define VIM_STATUS_H

class VIM_Status {
public:
  static constexpr int kOK = 0;
  static constexpr int kInvalidXRI = 1008;
  static constexpr int kInvalidFieldName = 1010;
  static constexpr int kVIMNotFound = 1011;
  static constexpr int kVIMSymbolNotFound = 1012;
  static constexpr int kMaxFieldsExceeded = 1017;
  static constexpr int kAuthDataNeeded = 1027;
  static constexpr int kJobInsufficientResources = 1040;

  // The caller's buffers for XAM texts: names, MIME types, strings,
  // datetimes and error tokens, NUL included.
  static constexpr int kXamTextSize = 512;

  // The token for a status that has none.
  static const char kUnknownToken[];

  // Writes the status's token into the caller's buffer (nothing when the
  // buffer is null). False, with kUnknownToken written, for a status
  // without a token.
  static bool getToken(int status, char (*token)[kXamTextSize]);

  // The rows of the token table in search order, for those that list
  // them; null for an index outside 0 .. kTokenRowCount - 1.
  struct TokenRow {
    const char* token;
    int status;
  };
  static constexpr int kTokenRowCount = 133;
  static const TokenRow* tokenRow(int index);

  VIM_Status() = delete;
};

#endif
