pragma ComponentBehavior: Bound
import QtQuick
import Pelu.Frame
import Pelu.Files

// Rows of files and folders separated by hairlines. `model` is a DesktopTransferFileListModel
// (roles itemId, name, nameStem, nameExtension, sizeText, iconName, iconColor, kind). Taps report
// the row's id; a secondary press reports it with the position when contextMenuEnabled. Tab
// reaches every row; Space or Enter taps it.
Item {
    id: root
    property var model: null
    property bool showSizes: false
    property bool contextMenuEnabled: false
    readonly property int count: repeater.count

    signal tapped(string itemId)
    signal contextMenuRequested(string itemId, point position)

    function tint(c, a) { return Qt.rgba(c.r, c.g, c.b, c.a * a) }

    implicitHeight: column.implicitHeight
    height: implicitHeight

    Column {
        id: column
        width: root.width

        Repeater {
            id: repeater
            model: root.model

            delegate: Item {
                id: row
                required property int index
                required property string itemId
                required property string name
                required property string nameStem
                required property string nameExtension
                required property string sizeText
                required property string iconName
                required property string iconColor

                objectName: "transfer-file-row-" + index
                Accessible.role: Accessible.Button
                Accessible.name: name
                Accessible.onPressAction: root.tapped(row.itemId)
                activeFocusOnTab: true
                Keys.onReturnPressed: root.tapped(row.itemId)
                Keys.onEnterPressed: root.tapped(row.itemId)
                Keys.onSpacePressed: root.tapped(row.itemId)
                width: column.width
                implicitHeight: Math.max(22, nameText.implicitHeight) + 2 * AppTheme.spacings.md

                PreviewInteractionOverlay {
                    pressed: mouse.pressed
                    hovered: mouse.containsMouse
                    focused: row.activeFocus
                }
                FocusRing {
                    anchors.margins: 2
                    shown: row.activeFocus
                }

                AppIcon {
                    id: icon
                    x: AppTheme.spacings.md
                    anchors.verticalCenter: parent.verticalCenter
                    size: 22
                    icon: row.iconName
                    color: row.iconColor.length > 0 ? row.iconColor : AppTheme.semanticColors.textSecondary
                }

                Item {
                    id: nameBox
                    anchors.left: icon.right
                    anchors.leftMargin: AppTheme.spacings.md
                    anchors.right: size.left
                    anchors.rightMargin: AppTheme.spacings.md
                    anchors.verticalCenter: parent.verticalCenter
                    height: nameText.implicitHeight

                    PeerText {
                        id: nameText
                        objectName: "name"
                        // One line cut at its end: the stem takes what it needs first, the
                        // extension the rest, so a long name ends in an ellipsis.
                        width: Math.min(implicitWidth, nameBox.width)
                        peerText: row.nameStem
                        textStyle: AppTheme.textStyles.caption
                        color: AppTheme.semanticColors.textPrimary
                        elide: Text.ElideRight
                        maximumLineCount: 1
                    }
                    PeerText {
                        id: extensionText
                        objectName: "extension"
                        x: nameText.width
                        width: Math.min(implicitWidth, nameBox.width - nameText.width)
                        visible: row.nameExtension.length > 0 && width >= 1
                        peerText: row.nameExtension
                        textStyle: AppTheme.textStyles.caption
                        color: root.tint(AppTheme.semanticColors.textPrimary, 0.58)
                        elide: Text.ElideRight
                        maximumLineCount: 1
                    }
                }

                AppText {
                    id: size
                    objectName: "size"
                    anchors.right: parent.right
                    anchors.rightMargin: AppTheme.spacings.md
                    anchors.verticalCenter: parent.verticalCenter
                    text: row.sizeText
                    textStyle: AppTheme.textStyles.caption
                    color: root.tint(AppTheme.semanticColors.textSecondary, 0.92)
                    opacity: root.showSizes ? 1 : 0
                    Behavior on opacity {
                        NumberAnimation { duration: 120; easing.type: Easing.OutCubic }
                    }
                }

                Rectangle {
                    objectName: "divider"
                    visible: row.index < repeater.count - 1
                    anchors.left: parent.left
                    anchors.right: parent.right
                    anchors.bottom: parent.bottom
                    height: 1
                    color: root.tint(AppTheme.semanticColors.border, 0.16)
                }

                MouseArea {
                    id: mouse
                    anchors.fill: parent
                    hoverEnabled: true
                    acceptedButtons: Qt.LeftButton | Qt.RightButton
                    cursorShape: Qt.PointingHandCursor
                    onPressed: event => {
                        if (event.button === Qt.RightButton && root.contextMenuEnabled)
                            root.contextMenuRequested(row.itemId, Qt.point(event.x, event.y))
                    }
                    onClicked: event => {
                        if (event.button === Qt.LeftButton)
                            root.tapped(row.itemId)
                    }
                }
            }
        }
    }
}
