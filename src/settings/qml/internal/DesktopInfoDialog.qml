import QtQuick
import QtQuick.Controls
import Pelu.Frame
import Pelu.I18n

// A modal dialog with an icon badge, a title, a close button and a scrolling body; at most
// 560 × 680 and 24 from the window's edges. Emits `finished` once, when it has closed.
Popup {
    id: root
    property string icon
    property string title
    property Component body: null
    signal finished()

    readonly property real _maxWidth: 560
    readonly property real _maxHeight: 680
    readonly property real _edge: 24

    parent: Overlay.overlay
    modal: true
    dim: true
    focus: true
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    padding: 0
    width: Math.min(_maxWidth, (parent ? parent.width : _maxWidth) - 2 * _edge)
    height: Math.min(_maxHeight, (parent ? parent.height : _maxHeight) - 2 * _edge,
                     headerRow.height + bodyLoader.implicitHeight + 3 * AppTheme.spacings.lg)
    x: parent ? Math.round((parent.width - width) / 2) : 0
    y: parent ? Math.round((parent.height - height) / 2) : 0
    onClosed: finished()

    Overlay.modal: Rectangle { color: AppTheme.semanticColors.scrim }

    background: Item {
        BoxShadow {
            shadows: AppTheme.shadows.dialog
            radius: AppTheme.radii.lg
        }
        Rectangle {
            anchors.fill: parent
            radius: AppTheme.radii.lg
            color: AppTheme.semanticColors.surface
            border.width: 1
            border.color: AppTheme.semanticColors.border
        }
    }

    contentItem: Item {
        Row {
            id: headerRow
            x: AppTheme.spacings.lg
            y: AppTheme.spacings.lg
            width: parent.width - 2 * AppTheme.spacings.lg
            height: 36
            spacing: AppTheme.spacings.md
            Rectangle {
                anchors.verticalCenter: parent.verticalCenter
                width: 32
                height: 32
                radius: AppTheme.radii.sm
                color: AppTheme.semanticColors.accentSurface
                AppIcon {
                    anchors.centerIn: parent
                    icon: root.icon
                    size: 17
                    color: AppTheme.semanticColors.primary
                }
            }
            AppText {
                objectName: "dialogTitle"
                width: parent.width - 32 - 36 - 2 * parent.spacing
                anchors.verticalCenter: parent.verticalCenter
                text: root.title
                textStyle: AppTheme.textStyles.cardTitle
                elide: Text.ElideRight
            }
            Rectangle {
                objectName: "dialogClose"
                anchors.verticalCenter: parent.verticalCenter
                width: 36
                height: 36
                radius: AppTheme.radii.sm
                color: closeArea.containsMouse ? AppTheme.semanticColors.hoverOverlay : "transparent"
                AppIcon {
                    anchors.centerIn: parent
                    icon: "x"
                    size: 18
                    color: AppTheme.semanticColors.textSecondary
                }
                MouseArea {
                    id: closeArea
                    anchors.fill: parent
                    hoverEnabled: true
                    cursorShape: Qt.PointingHandCursor
                    onClicked: root.close()
                }
                ToolTip.visible: closeArea.containsMouse
                ToolTip.text: I18n.common.close
                ToolTip.delay: 500
            }
        }
        Flickable {
            id: scroller
            objectName: "dialogScroller"
            anchors.top: headerRow.bottom
            anchors.topMargin: AppTheme.spacings.lg
            anchors.bottom: parent.bottom
            anchors.bottomMargin: AppTheme.spacings.lg
            x: AppTheme.spacings.lg
            width: parent.width - 2 * AppTheme.spacings.lg
            clip: true
            contentWidth: width
            contentHeight: bodyLoader.implicitHeight
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: ScrollBar { policy: scroller.contentHeight > scroller.height ? ScrollBar.AsNeeded : ScrollBar.AlwaysOff }
            Loader {
                id: bodyLoader
                width: scroller.width
                sourceComponent: root.body
            }
        }
    }
}
