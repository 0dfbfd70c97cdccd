#pragma once

#include <QString>

// What the user is told when a workgroup's files leave its folder: into the trash, or kept where they are.
namespace GroupFilesNotice {

// The notification texts (markup: the group name and the reason are escaped).
QString moved(const QString& groupName);
// someMoved: others went to the trash; the reason is what the trash answered.
QString kept(const QString& groupName, const QString& reason, bool someMoved);

}  // namespace GroupFilesNotice
