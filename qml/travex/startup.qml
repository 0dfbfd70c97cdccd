import QtQuick 2.15

Item {
    width: 400
    height: 300
}
