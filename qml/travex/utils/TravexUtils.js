.pragma library

// Helpers shared by every screen: the maker's web addresses, avatar sizes, texts made safe for rich text,
// input patterns and the keys of the hidden service sequence.

// The maker's web site. Every page the screens open is built from this one value; a deployment changes it
// here and nowhere else.
var webSite = "https://www.travex.example";

function webPage(path) {
    return webSite + path;
}

// Password reset for the typed e-mail: the address goes into the query encoded, so "+", "&" or "#" in it
// cannot change the request.
function passwordResetUrl(email) {
    return webPage("/password-reset") + "?u=" + encodeURIComponent(email === undefined || email === null ? "" : String(email));
}

function privacyPolicyUrl() { return webPage("/privacy-policy"); }
function downloadUrl() { return webPage("/download"); }
function accountUrl() { return webPage("/dashboard"); }
function helpUrl() { return webPage("/help"); }
function contactsUrl() { return webPage("/dashboard/contacts"); }
function orderUrl() { return webPage("/dazavizav"); }

// Avatar addresses carry their pixel size as "s=<digits>"; the first one is replaced by the size asked for.
function imageLink(link, size) {
    if (link === undefined || link === null)
        return "";
    var text = String(link);
    return text.replace(/s=[0-9]+/, "s=" + size);
}

// Log-in e-mail (also allows "+"), and the e-mail of registration, invitations and contacts.
var loginEmailPattern = /^[a-zA-Z0-9._\-\+]+@[a-zA-Z0-9.-]+\.[a-zA-Z]{2,6}$/;
var emailPattern = /^[a-zA-Z0-9._-]+@[a-zA-Z0-9.-]+\.[a-zA-Z]{2,6}$/;
// Workgroup names: letters, digits and inner blanks, at least three characters.
var groupNamePattern = /^[a-zA-Z0-9][a-zA-Z0-9 ]+[a-zA-Z0-9]$/;

function isLoginEmail(text) { return loginEmailPattern.test(String(text)); }
function isEmail(text) { return emailPattern.test(String(text)); }
function isGroupName(text) { return groupNamePattern.test(String(text)); }

// ------------------------------------------------------------------------------------------ rich text

// Plain text for a rich-text view: nothing of it is read as markup.
function escapeText(text) {
    if (text === undefined || text === null)
        return "";
    return String(text).replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;");
}

// Markup from the system (names in <b></b>, entities) mixed with what other users wrote: keeps <b>, </b> and
// well-formed entities, escapes every other "&", "<" and ">". Text that is already escaped stays as it is.
// Everything is escaped first and then the allowed pieces are given back: a few native passes, linear
// in the text however it is made up.
function safeMarkup(text) {
    if (text === undefined || text === null)
        return "";
    return escapeText(text)
        .replace(/&lt;(\/?)[bB]&gt;/g, "<$1b>")
        .replace(/&amp;(#[0-9]{1,7}|#x[0-9a-fA-F]{1,6}|[a-zA-Z][a-zA-Z0-9]{1,15});/g, "&$1;");
}

// A local path as a file address: each name encoded, so a "#", "?" or "%" in a folder name stays part of
// the path instead of starting a fragment or query.
function localFileUrl(path) {
    var text = String(path)
    if (text.charAt(0) !== "/")
        text = "/" + text
    return "file://" + text.split("/").map(encodeURIComponent).join("/")
}

// Web addresses in a message: a protocol (http, https, ftp) and "://", or "www.", then host characters, an
// optional port and a path up to the next blank. Nothing else (javascript:, file:, ...) becomes a link. The
// text is escaped by then: an address ends before an escaped character ("x.png>" leaves "&gt;" out), except
// "&amp;", the "&" of a query.
var linkPattern = /((?:https?|ftp):\/\/|www\.)([a-zA-Z0-9.\-]+)(:[0-9]{1,5})?([^\s<"&]*(?:&amp;[^\s<"&]*)*)/g;

// Where an address found by linkPattern really ends: trailing ".,!?:;)]'" are cut off, except the ";" of
// an entity ("&amp;") and a ")" that closes a "(" of the address. Never shorter than minLength. One pass
// from the end with the bracket counts taken once: a message of thousands of ")" costs its length.
function trimmedEnd(match, minLength) {
    var opens = match.split("(").length - 1;
    var closes = match.split(")").length - 1;
    var end = match.length;
    while (end > minLength) {
        var last = match.charCodeAt(end - 1);
        if (last === 59) {                  // ";"
            if (endsWithEntity(match, end))
                break;
        } else if (last === 41) {           // ")"
            if (opens >= closes)
                break;
            --closes;
        } else if (last !== 46 && last !== 44 && last !== 33 && last !== 63 && last !== 58 && last !== 93
                   && last !== 39) {        // . , ! ? : ] '
            break;
        }
        --end;
    }
    return end;
}

// True when match up to end closes an entity: "&", then letters, digits or "#", then the ";" at end - 1.
// The walk back stops at the first other character, and the trimming stops there too, so every character
// is looked at a bounded number of times.
function endsWithEntity(match, end) {
    var i = end - 2;
    while (i >= 0 && /[a-zA-Z0-9#]/.test(match.charAt(i)))
        --i;
    return i >= 0 && i < end - 2 && match.charAt(i) === "&";
}

// safeMarkup, then the addresses made into links; an address without a protocol is opened as http://.
function linkify(text) {
    return linksIn(safeMarkup(text));
}

// What a person typed, shown as typed: every "&", "<" and ">" escaped (a typed "&amp;" stays "&amp;", a typed
// "<b>" is no markup), then the addresses made into links.
function linkifyPlain(text) {
    return linksIn(escapeText(text));
}

// The timeline messages the clients write themselves (a member added files, joined or left, the welcome of
// a new group) are markup: names in <b></b>, escaped. Only these exact shapes are read as markup; anything
// else in a timeline is what a member typed. Anchored, with one open run each: linear in the text.
var systemMessagePatterns = [
    /^<b>[^<]*<\/b> (?:added file "[^]*"\.|added [0-9]+ files\.|left group\.|joined to group\.)$/,
    /^Welcome in [^<]* group, created by [^<]*\.  Here you can see group sharing activity /
];
function isSystemMessage(text) {
    var s = String(text);
    for (var i = 0; i < systemMessagePatterns.length; ++i)
        if (systemMessagePatterns[i].test(s))
            return true;
    return false;
}

// A timeline message as shown: the clients' own messages keep their bold names, a member's typed text is
// shown as typed; links in both.
function timelineText(text) {
    if (text === undefined || text === null)
        return "";
    return isSystemMessage(text) ? linkify(text) : linkifyPlain(text);
}

// Markup that is safe already, with its web addresses made into links.
function linksIn(safe) {
    return safe.replace(linkPattern, function (match, start, host, port, path, offset, whole) {
        // An address glued to a word ("xwww.a.b") is not one.
        if (offset > 0 && /[a-zA-Z0-9.\/:@]/.test(whole.charAt(offset - 1)))
            return match;
        if (start.toLowerCase() === "www." && host.length === 0)
            return match;
        // Punctuation that ends the sentence stays text; an entity's ";" and a ")" closing a "(" of the
        // address stay in it.
        var end = trimmedEnd(match, start.length + 1);
        var link = match.slice(0, end);
        var tail = match.slice(end);
        var target = (start.toLowerCase() === "www." ? "http://" : "") + link;
        return "<a href=\"" + target.replace(/"/g, "%22") + "\">" + link + "</a>" + tail;
    });
}

// True for the only addresses the screens open from rich text.
function isSafeLink(link) {
    return /^(https?|ftp):\/\/[^\s]+$/i.test(String(link));
}

// Opens a link of rich text in the system browser when it is a web address; anything else is ignored.
// Where the desktop cannot open it, notOpened(link) is called when given.
function openSafeLink(link, notOpened) {
    if (!isSafeLink(link))
        return false;
    return openAddress(link, notOpened);
}

// A device that is a paired box (not the place kept for one still to pair). consts: the system's Consts,
// which a library file cannot reach itself.
function isPairedBox(device, consts) {
    return !!device && device.deviceClass === consts.STORAGE_DEVICE_CLASS
            && device.deviceType === consts.DAZAVIZAV_DEV_TYPE;
}

// Where a path lies inside a folder: the part below the folder, without a trailing "/" ("" at the folder
// given with a "/"), or null when the path is not inside. "/a/bc" is not inside "/a/b".
function pathBelow(folder, path) {
    var root = String(folder);
    if (root.charAt(root.length - 1) !== "/")
        root += "/";
    var text = String(path);
    return text.indexOf(root) === 0 ? text.substring(root.length).replace(/\/$/, "") : null;
}

// An address as a person reads it: a local file's path decoded ("/my folder", not "file:///my%20folder").
function shownAddress(address) {
    var text = String(address);
    if (text.indexOf("file://") !== 0)
        return text;
    try {
        return decodeURIComponent(text.slice(7));
    } catch (e) {
        return text;
    }
}

// What the screens say when the desktop opened nothing for an address: the address as a person reads it,
// made safe for the styled text that shows it.
function notOpenedText(address) {
    return qsTr("This computer could not open %1").arg(escapeText(shownAddress(address)));
}

// Has the desktop open an address (a web page, a folder); where nothing can open it (no browser, no file
// manager), notOpened(address) is called when given, so the screen can say so. True when it opened.
function openAddress(address, notOpened) {
    if (Qt.openUrlExternally(address))
        return true;
    if (notOpened)
        notOpened(String(address));
    return false;
}

// ------------------------------------------------------------------------------------------ service keys

// The key code the hidden service sequence gets for a key event: with Ctrl and Alt held, "/" to "9" and
// Return as themselves; Ctrl or Alt alone -1 (not sent); every other key Qt.Key_unknown, which ends a capture.
function serviceKeyCode(event) {
    var key = event.key;
    if (key === Qt.Key_Control || key === Qt.Key_Alt)
        return -1;
    var both = (event.modifiers & Qt.ControlModifier) && (event.modifiers & Qt.AltModifier);
    if (both) {
        if ((key >= Qt.Key_Slash && key <= Qt.Key_9) || key === Qt.Key_Return || key === Qt.Key_Enter)
            return key === Qt.Key_Enter ? Qt.Key_Return : key;
        return -1;
    }
    return Qt.Key_unknown;
}

// Hands a key to the core's service sequence; true when the key belongs to the sequence and must not be
// typed into a field.
function forwardServiceKey(system, event) {
    var code = serviceKeyCode(event);
    if (code < 0 && code !== Qt.Key_unknown)
        return false;
    if (system && typeof system.onServiceMenuKeyPressed === "function")
        system.onServiceMenuKeyPressed(code);
    return code !== Qt.Key_unknown;
}
