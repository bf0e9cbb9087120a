pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import Pelu.Controls
import Pelu.I18n

// A modal dialog with an icon badge, a title, a close button and its content (the body) in a
// scrolling area; at most 560 × 680 and 24 from the window's edges. Emits `finished` once,
// when it has closed.
AppDialog {
    id: root
    property string icon
    property string title
    default property alias body: bodyHolder.data
    signal finished()

    readonly property real _maxWidth: 560
    readonly property real _maxHeight: 680
    readonly property real _edge: 24
    readonly property real _headerHeight: 36
    // The height left for the body inside the largest dialog that fits.
    readonly property real _bodyRoom: Math.min(_maxHeight, (parent ? parent.height : _maxHeight) - 2 * _edge)
                                      - 2 * shell.padding - _headerHeight - shell.spacing

    parent: Overlay.overlay
    width: Math.min(_maxWidth, (parent ? parent.width : _maxWidth) - 2 * _edge)
    height: shell.implicitHeight
    x: parent ? Math.round((parent.width - width) / 2) : 0
    y: parent ? Math.round((parent.height - height) / 2) : 0
    onClosed: finished()

    contentItem: AppDialogShell {
        id: shell
        maxWidth: root.width
        padding: AppTheme.spacings.lg
        spacing: AppTheme.spacings.lg

        Item {
            width: parent.width
            height: root._headerHeight
            AppDialogBadge {
                id: badge
                anchors.verticalCenter: parent.verticalCenter
                radius: AppTheme.radii.sm
                badgeSize: 32
                icon: root.icon
                iconSize: 17
                iconColor: AppTheme.semanticColors.primary
                backgroundColor: AppTheme.semanticColors.accentSurface
            }
            AppText {
                objectName: "dialogTitle"
                anchors.left: badge.right
                anchors.leftMargin: AppTheme.spacings.md
                anchors.right: close.left
                anchors.rightMargin: AppTheme.spacings.md
                anchors.verticalCenter: parent.verticalCenter
                text: root.title
                textStyle: AppTheme.textStyles.cardTitle
                elide: Text.ElideRight
                maximumLineCount: 1
            }
            AppIconButton {
                id: close
                objectName: "dialogClose"
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                width: 36
                height: 36
                iconName: AppIcons.close
                iconSize: 18
                onClicked: root.close()
                ToolTip.visible: hovered
                ToolTip.text: I18n.common.close
                ToolTip.delay: 500
            }
        }

        Flickable {
            id: scroller
            objectName: "dialogScroller"
            width: parent.width
            height: Math.max(0, Math.min(bodyHolder.height, root._bodyRoom))
            clip: true
            contentWidth: width
            contentHeight: bodyHolder.height
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: AppScrollBar {}
            Item {
                id: bodyHolder
                width: scroller.width
                height: childrenRect.height
            }
        }
    }
}
