/*
 * One class per XAM status that the VIM raises. Each adds nothing to
 * VIM_Exception but its status, so a catcher may pick one status by type
 * (VIMAuthFailedException when connecting) or take them all as
 * VIM_Exception. Statuses that have a token but no class (0, 1008, 1010,
 * 1011, 1012, 1017, 1027, 1040) are in VIM_Status.h.
 */
#ifndef VIM_EXCEPTIONS_H
#define VIM_EXCEPTIONS_H

#include "VIM_Exception.h"

/* Each use defines a class whose only members are the constant kStatus and a no-argument
   constructor that passes it on. A caught instance's getStatus() therefore equals its class's
   kStatus, and its message starts empty. The use site supplies the closing semicolon, and the
   macro is undefined after the list so that includers cannot define more classes with it. */
#define VIM_STATUS_EXCEPTION(Name, status)                         \
  class Name : public VIM_Exception {                              \
  public:                                                          \
    static constexpr int kStatus = status;                         \
    Name() noexcept : VIM_Exception(kStatus) {}                    \
  }

/* The list runs from 1001 to 1048 in order; every gap is a status that VIM_Status.h names without
   a class. */
VIM_STATUS_EXCEPTION(VIMUnknownErrorException, 1001);
VIM_STATUS_EXCEPTION(VIMOutOfMemoryException, 1002);
VIM_STATUS_EXCEPTION(VIMInvalidParamException, 1003);
VIM_STATUS_EXCEPTION(VIMParamNotUTF8Exception, 1004);
VIM_STATUS_EXCEPTION(VIMInvalidHandleException, 1005);
VIM_STATUS_EXCEPTION(VIMInvalidMimeTypeException, 1006);
VIM_STATUS_EXCEPTION(VIMInvalidStreamModeException, 1007);
/* 1008 is skipped: VIM_Status::kInvalidXRI. */
VIM_STATUS_EXCEPTION(VIMInvalidXSetModeException, 1009);
/* 1010 to 1012 are skipped: kInvalidFieldName, kVIMNotFound and kVIMSymbolNotFound. */
VIM_STATUS_EXCEPTION(VIMFieldNotFoundException, 1013);
VIM_STATUS_EXCEPTION(VIMReadOnlyFieldException, 1014);
VIM_STATUS_EXCEPTION(VIMFieldExistsException, 1015);
VIM_STATUS_EXCEPTION(VIMFieldInUseException, 1016);
/* 1017 is skipped: kMaxFieldsExceeded. */
VIM_STATUS_EXCEPTION(VIMFileSystemException, 1018);
VIM_STATUS_EXCEPTION(VIMXSystemAbandonedException, 1019);
VIM_STATUS_EXCEPTION(VIMXSetAbandonedException, 1020);
VIM_STATUS_EXCEPTION(VIMXStreamAbandonedException, 1021);
VIM_STATUS_EXCEPTION(VIMXSystemCorruptException, 1022);
VIM_STATUS_EXCEPTION(VIMXSetCorruptException, 1023);
VIM_STATUS_EXCEPTION(VIMXStreamCorruptException, 1024);
VIM_STATUS_EXCEPTION(VIMXSystemConnectFailedException, 1025);
VIM_STATUS_EXCEPTION(VIMAuthRequiredException, 1026);
/* 1027 is skipped: kAuthDataNeeded. */
VIM_STATUS_EXCEPTION(VIMAuthFailedException, 1028);
VIM_STATUS_EXCEPTION(VIMBadXUIDFormatException, 1029);
VIM_STATUS_EXCEPTION(VIMXSetInaccessibleException, 1030);
VIM_STATUS_EXCEPTION(VIMAsyncOpPendingException, 1031);
VIM_STATUS_EXCEPTION(VIMNotSupportedException, 1032);
VIM_STATUS_EXCEPTION(VIMOperationNotAllowedException, 1033);
VIM_STATUS_EXCEPTION(VIMObjectInUseException, 1034);
VIM_STATUS_EXCEPTION(VIMNotAJobException, 1035);
VIM_STATUS_EXCEPTION(VIMInvalidJobCmdException, 1036);
VIM_STATUS_EXCEPTION(VIMInvalidJobCmdSyntaxException, 1037);
VIM_STATUS_EXCEPTION(VIMJobLevelNotSupportedException, 1038);
VIM_STATUS_EXCEPTION(VIMJobInsufficientPermissionsException, 1039);
/* 1040 is skipped: kJobInsufficientResources. */
VIM_STATUS_EXCEPTION(VIMJobIsRunningException, 1041);
VIM_STATUS_EXCEPTION(VIMXSetUnderRetentionException, 1042);
VIM_STATUS_EXCEPTION(VIMXSetUnderHoldException, 1043);
VIM_STATUS_EXCEPTION(VIMInvalidHoldIDException, 1044);
VIM_STATUS_EXCEPTION(VIMXSetInvalidRetentionValueException, 1045);
VIM_STATUS_EXCEPTION(VIMInvalidPolicyNameException, 1046);
VIM_STATUS_EXCEPTION(VIMXAsyncHaltedException, 1047);
/* Negative core codes have no class here; VIMOrvalaException carries them, and subclasses such as
   VIMMutableMetadataConcurrencyException fix one code. */
VIM_STATUS_EXCEPTION(VIMInvalidPolicyValueException, 1048);

#undef VIM_STATUS_EXCEPTION

#endif
