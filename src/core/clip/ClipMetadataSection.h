/*
 * The section of a clip's metadata that holds its standard items (creation,
 * retention), shared by the files of the clip. Internal to libKQCore.
 */
#ifndef CLIPMETADATASECTION_H
#define CLIPMETADATASECTION_H

inline constexpr char kStandardSection[] = "meta";

#endif
