/*
 * The MIME types of the six XAM simple field types. A field of any other
 * MIME type is an XStream. Types are compared case-sensitively wherever a
 * simple type is told from an XStream.
 */
#ifndef VIM_MIMETYPES_H
#define VIM_MIMETYPES_H

constexpr char kXamMimeBoolean[] = "application/vnd.snia.xam.boolean";
constexpr char kXamMimeInt[] = "application/vnd.snia.xam.int";
constexpr char kXamMimeDouble[] = "application/vnd.snia.xam.double";
constexpr char kXamMimeXUID[] = "application/vnd.snia.xam.xuid";
constexpr char kXamMimeString[] = "application/vnd.snia.xam.string";
constexpr char kXamMimeDatetime[] = "application/vnd.snia.xam.datetime";

constexpr const char* kXamSimpleMimeTypes[] = {kXamMimeBoolean, kXamMimeInt,    kXamMimeDouble,
                                               kXamMimeXUID,    kXamMimeString, kXamMimeDatetime};

#endif
