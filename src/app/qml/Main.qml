import QtQuick
import QtQuick.Window

Window {
    width: 900
    height: 700
    minimumWidth: 900
    minimumHeight: 700
    visible: true
    title: "Pelu"
}
