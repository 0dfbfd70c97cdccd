.pragma library

// How items are shown: the picture for each kind of file, the initials that stand in for a missing
// picture, and where a file chooser opens next.

// Kinds of files by their name's ending; each has its own picture (images/<kind>.svg).
var kindsByEnding = {
    "file_document": ["txt", "md", "rtf", "pdf", "doc", "docx", "odt", "xls", "xlsx", "ods", "csv", "ppt",
                      "pptx", "odp", "pages", "numbers", "key", "tex", "log", "json", "xml", "html", "htm"],
    "file_image": ["jpg", "jpeg", "png", "gif", "bmp", "svg", "webp", "tif", "tiff", "heic", "ico", "raw"],
    "file_media": ["mp3", "wav", "flac", "ogg", "oga", "m4a", "aac", "wma", "mp4", "m4v", "mkv", "avi", "mov",
                   "webm", "wmv", "mpg", "mpeg", "3gp"],
    "file_archive": ["zip", "rar", "7z", "tar", "gz", "tgz", "bz2", "xz", "zst", "iso", "dmg"]
};

var kindOfEnding = (function () {
    var map = {};
    for (var kind in kindsByEnding) {
        var endings = kindsByEnding[kind];
        for (var i = 0; i < endings.length; ++i)
            map[endings[i]] = kind;
    }
    return map;
})();

// The picture's name for an item: "folder", one of the kinds above, or "file" for any other file.
function fileKind(name, isDir) {
    if (isDir)
        return "folder";
    var text = String(name === undefined || name === null ? "" : name);
    var dot = text.lastIndexOf(".");
    if (dot <= 0 || dot === text.length - 1)
        return "file";
    var kind = kindOfEnding[text.substring(dot + 1).toLowerCase()];
    return kind === undefined ? "file" : kind;
}

// Up to two letters for a name: the first letters of its first two words.
function initials(name) {
    var words = String(name === undefined || name === null ? "" : name).trim().split(/\s+/);
    var out = "";
    for (var i = 0; i < words.length && out.length < 2; ++i) {
        if (words[i].length > 0)
            out += words[i].charAt(0);
    }
    return out.toUpperCase();
}

// The folder holding a chosen file, as an address (the next file chooser opens there).
function parentFolderUrl(fileUrl) {
    var text = String(fileUrl);
    var slash = text.lastIndexOf("/");
    return slash > "file://".length ? text.substring(0, slash) : text;
}
