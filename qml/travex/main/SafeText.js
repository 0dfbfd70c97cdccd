.pragma library

// Texts from other users and peers are shown as rich text. Nothing they write may become markup of its
// own: &, <, > and " are escaped; the system's own <b></b> survive only where asked for, and links are
// made here, for http, https, ftp and "www." addresses only.

function escapeAll(text) {
    return String(text === undefined || text === null ? "" : text)
        .replace(/&/g, "&amp;")
        .replace(/</g, "&lt;")
        .replace(/>/g, "&gt;")
        .replace(/"/g, "&quot;");
}

// For texts the system composed around names it has escaped already: entities stay as they are (no double
// escaping), every other & < > " is escaped, and only <b> and </b> remain tags.
function keepBold(text) {
    var s = String(text === undefined || text === null ? "" : text);
    s = s.replace(/&(?!(amp|lt|gt|quot|apos|#[0-9]{1,7}|#x[0-9a-fA-F]{1,6});)/g, "&amp;");
    s = s.replace(/</g, "&lt;").replace(/>/g, "&gt;").replace(/"/g, "&quot;");
    return s.replace(/&lt;(\/?)b&gt;/gi, "<$1b>");
}

// An address with http, https or ftp and "://", or one starting with "www.", then host characters, an
// optional port and a path up to the next blank.
var linkPattern = /\b((?:(?:https?|ftp):\/\/)|(?:www\.))[A-Za-z0-9.\-]+(?::[0-9]{1,5})?(?:\/[^\s<]*)?/gi;

// The target a shown address leads to: addresses without a protocol get "http://".
function linkTarget(address) {
    return /^(https?|ftp):\/\//i.test(address) ? address : "http://" + address;
}

function linkify(escaped) {
    return escaped.replace(linkPattern, function (address) {
        return "<a href=\"" + linkTarget(address) + "\">" + address + "</a>";
    });
}

// A user's message: everything escaped, then addresses linked.
function userMessage(text) {
    return linkify(escapeAll(text));
}

// A message the system wrote (bold names), with addresses linked.
function systemMessage(text) {
    return linkify(keepBold(text));
}

// Only these links are ever opened.
function isSafeLink(link) {
    return /^(https?|ftp):\/\/[^\s]+$/i.test(String(link));
}
