.pragma library

// Colours and sizes of the main screen and its panels.
var font = "DejaVu Sans";
var accent = "#358fe3";
var accentDark = "#2a74ba";
var danger = "#d9534f";
var ok = "#3aa655";
var text = "#2b2f33";
var textMuted = "#7d858c";
var line = "#e1e5e8";
var panel = "#f4f6f8";
var panelHeader = "#8a949c";
var rowCurrent = "#dcebfa";
var rowHover = "#eaf2fb";
var online = "#42b95b";
var offline = "#b6bcc1";
var timelineOther = "#e7f1fb";
var timelineOwn = "#ffffff";
var badge = "#e8453c";
var overlayShade = "#66000000";
