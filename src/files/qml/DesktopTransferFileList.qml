pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import Pelu.Controls
import Pelu.Files

// Rows of files and folders separated by hairlines. `model` is a DesktopTransferFileListModel
// (roles itemId, name, nameStem, nameExtension, sizeText, iconName, iconColor, kind). Taps report
// the row's id; a secondary press reports it with the position when contextMenuEnabled. Space or
// Enter taps the focused row.
// The list is as tall as its rows up to `maximumHeight` and scrolls inside beyond that; rows
// exist only near its visible part. A list that fits makes every row a Tab stop; one that
// scrolls is a single Tab stop (its current row), moved through with the arrow keys, Page Up,
// Page Down, Home and End.
Item {
    id: root
    property var model: null
    property bool showSizes: false
    property bool contextMenuEnabled: false
    property real maximumHeight: Infinity
    readonly property int count: view.count
    readonly property bool scrolls: view.contentHeight > maximumHeight

    signal tapped(string itemId)
    signal contextMenuRequested(string itemId, point position)

    function tint(c, a) { return Qt.rgba(c.r, c.g, c.b, c.a * a) }

    implicitHeight: Math.min(view.contentHeight, maximumHeight)
    height: implicitHeight

    ListView {
        id: view
        objectName: "transfer-file-list-view"
        anchors.fill: parent
        model: root.model
        clip: root.scrolls
        interactive: root.scrolls
        boundsBehavior: Flickable.StopAtBounds
        keyNavigationEnabled: true
        ScrollBar.vertical: AppScrollBar {}

        // Rows of one page: those that fit in the view.
        readonly property int pageRows: {
            const row = count > 0 ? contentHeight / count : 0
            return row > 0 ? Math.max(1, Math.floor(height / row)) : 1
        }
        function moveTo(index) {
            currentIndex = Math.max(0, Math.min(count - 1, index))
            positionViewAtIndex(currentIndex, ListView.Contain)
        }

        // Rows and count follow a change of the model at once, not at the next frame.
        Connections {
            target: root.model
            ignoreUnknownSignals: true
            function onRowsSettledSignal() { view.forceLayout() }
        }

        // Taken by Tab while scrolled elsewhere: the focused row comes into view.
        onActiveFocusChanged: if (activeFocus && currentIndex >= 0) positionViewAtIndex(currentIndex, ListView.Contain)
        Keys.onPressed: event => {
            if (view.count === 0)
                return
            switch (event.key) {
            case Qt.Key_Home: view.moveTo(0); break
            case Qt.Key_End: view.moveTo(view.count - 1); break
            case Qt.Key_PageUp: view.moveTo(view.currentIndex - view.pageRows); break
            case Qt.Key_PageDown: view.moveTo(view.currentIndex + view.pageRows); break
            default: return
            }
            event.accepted = true
        }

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
            // Kept while focused: the focus moves to the new current row after the change.
            activeFocusOnTab: !root.scrolls || row.ListView.isCurrentItem || row.activeFocus
            onActiveFocusChanged: if (activeFocus) view.currentIndex = row.index
            Keys.onReturnPressed: root.tapped(row.itemId)
            Keys.onEnterPressed: root.tapped(row.itemId)
            Keys.onSpacePressed: root.tapped(row.itemId)
            width: view.width
            implicitHeight: Math.max(22, nameText.implicitHeight) + 2 * AppTheme.spacings.md
            height: implicitHeight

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
                visible: row.index < view.count - 1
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
