#pragma once

#include <QList>
#include <QPair>
#include <QString>

class QTravexFile;

// The file browser's visited folders, at most kMaxEntries, with the position of the current one.
class FileHistory
{
public:
    static constexpr int kMaxEntries = 10;

    // Appends folder after the current position (dropping the forward entries) unless the current entry
    // already has this path. False when nothing was added (null folder or same path).
    bool add(QTravexFile* folder, const QString& fullPath);
    // Drops every entry of this folder or with this path; the position moves back by the number of
    // dropped entries at or before it, so it stays inside the list.
    int removeFolder(const QTravexFile* folder, const QString& fullPath);
    void clear();

    int size() const { return m_entries.size(); }
    int index() const { return m_index; }
    bool contains(int index) const { return index >= 0 && index < m_entries.size(); }
    // False (nothing changed) outside the list.
    bool setIndex(int index);
    QTravexFile* folderAt(int index) const { return contains(index) ? m_entries.at(index).second : nullptr; }
    QString pathAt(int index) const { return contains(index) ? m_entries.at(index).first : QString(); }

private:
    QList<QPair<QString, QTravexFile*>> m_entries;
    int m_index = 0;
};
