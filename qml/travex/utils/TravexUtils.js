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
function safeMarkup(text) {
    if (text === undefined || text === null)
        return "";
    var s = String(text);
    var out = "";
    var i = 0;
    while (i < s.length) {
        var c = s.charAt(i);
        if (c === "<") {
            var rest = s.substr(i, 4).toLowerCase();
            if (rest.substr(0, 3) === "<b>") {
                out += "<b>";
                i += 3;
                continue;
            }
            if (rest === "</b>") {
                out += "</b>";
                i += 4;
                continue;
            }
            out += "&lt;";
        } else if (c === ">") {
            out += "&gt;";
        } else if (c === "&") {
            var m = /^&(#[0-9]{1,7}|#x[0-9a-fA-F]{1,6}|[a-zA-Z][a-zA-Z0-9]{1,15});/.exec(s.substr(i, 20));
            if (m) {
                out += m[0];
                i += m[0].length;
                continue;
            }
            out += "&amp;";
        } else {
            out += c;
        }
        ++i;
    }
    return out;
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
// optional port and a path up to the next blank. Nothing else (javascript:, file:, ...) becomes a link.
var linkPattern = /((?:https?|ftp):\/\/|www\.)([a-zA-Z0-9.\-]+)(:[0-9]{1,5})?([^\s<"]*)/g;

// safeMarkup, then the addresses made into links; an address without a protocol is opened as http://.
function linkify(text) {
    var safe = safeMarkup(text);
    return safe.replace(linkPattern, function (match, start, host, port, path, offset, whole) {
        // An address glued to a word ("xwww.a.b") is not one.
        if (offset > 0 && /[a-zA-Z0-9.\/:@]/.test(whole.charAt(offset - 1)))
            return match;
        if (start.toLowerCase() === "www." && host.length === 0)
            return match;
        // Punctuation that ends the sentence stays text; an entity's ";" and a ")" closing a "(" of the
        // address stay in it.
        var link = match;
        var tail = "";
        while (link.length > start.length + 1) {
            var last = link.charAt(link.length - 1);
            if (".,!?:;)]'".indexOf(last) < 0)
                break;
            if (last === ";" && /&[a-zA-Z0-9#]+;$/.test(link))
                break;
            if (last === ")" && link.split("(").length > link.split(")").length - 1)
                break;
            tail = last + tail;
            link = link.slice(0, -1);
        }
        var target = (start.toLowerCase() === "www." ? "http://" : "") + link;
        return "<a href=\"" + target.replace(/"/g, "%22") + "\">" + link + "</a>" + tail;
    });
}

// True for the only addresses the screens open from rich text.
function isSafeLink(link) {
    return /^(https?|ftp):\/\/[^\s]+$/i.test(String(link));
}

// Opens a link of rich text in the system browser when it is a web address; anything else is ignored.
function openSafeLink(link) {
    if (!isSafeLink(link))
        return false;
    Qt.openUrlExternally(link);
    return true;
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
