pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import Pelu.Controls

// One row of an action card: icon (or a `leading` element), title over a one-line subtitle,
// and a `trailing` slot (an arrow while it holds nothing shown). Only an interactive tile
// responds as a whole (Tab reaches it, Space or Enter taps it); the subtitle responds on its own
// when subtitleInteractive is set.
Item {
    id: root
    property string icon
    property alias leading: leadingSlot.data
    property string title
    property string subtitle
    property bool interactive: false
    property bool subtitleInteractive: false
    property alias trailing: trailingSlot.data
    property bool showsArrow: trailingSlot.children.length === 0
    property real trailingWidth: 64
    property int trailingAlignment: Qt.AlignHCenter
    property bool subtitleIsError: false
    property bool subtitleTooltip: false
    // The radius inside the card's border: the first and last tiles' hover follows it.
    property real cornerRadius: AppTheme.radii.md - 1
    signal tapped()
    signal subtitleTapped()

    width: parent ? parent.width : implicitWidth
    implicitHeight: Math.max(64, content.implicitHeight + 2 * AppTheme.spacings.md)

    Accessible.role: root.interactive ? Accessible.Button : Accessible.Grouping
    Accessible.name: root.title
    Accessible.description: root.subtitle
    Accessible.onPressAction: root._tapFromKeys()
    activeFocusOnTab: root.interactive
    Keys.onReturnPressed: root._tapFromKeys()
    Keys.onEnterPressed: root._tapFromKeys()
    Keys.onSpacePressed: root._tapFromKeys()
    function _tapFromKeys() {
        if (root.interactive)
            root.tapped()
    }

    CardTileFill {
        objectName: "tileHover"
        anchors.fill: parent
        visible: root.interactive && tileArea.containsMouse
        color: AppTheme.semanticColors.hoverOverlay
        radius: root.cornerRadius
        roundTop: root.Positioner.isFirstItem
        roundBottom: root.Positioner.isLastItem
    }
    MouseArea {
        id: tileArea
        objectName: "tileArea"
        anchors.fill: parent
        enabled: root.interactive
        hoverEnabled: true
        cursorShape: root.interactive ? Qt.PointingHandCursor : Qt.ArrowCursor
        onClicked: root.tapped()
    }
    FocusRing {
        anchors.margins: 2
        shown: root.activeFocus && root.interactive
        controlRadius: root.cornerRadius
    }
    AppDivider {
        objectName: "tileDivider"
        visible: !root.Positioner.isFirstItem
        x: AppTheme.spacings.lg
        width: parent.width - 2 * AppTheme.spacings.lg
    }

    Row {
        id: content
        x: AppTheme.spacings.lg
        width: parent.width - 2 * AppTheme.spacings.lg
        anchors.verticalCenter: parent.verticalCenter
        spacing: AppTheme.spacings.md

        Item {
            width: 36
            height: 36
            anchors.verticalCenter: parent.verticalCenter
            Item {
                id: leadingSlot
                anchors.centerIn: parent
                width: childrenRect.width
                height: childrenRect.height
            }
            AppIcon {
                anchors.centerIn: parent
                visible: leadingSlot.children.length === 0
                icon: root.icon
                size: 18
                color: AppTheme.semanticColors.textSecondary
            }
        }
        Column {
            width: content.width - 36 - root.trailingWidth - 2 * content.spacing
            anchors.verticalCenter: parent.verticalCenter
            spacing: 2
            AppText {
                width: parent.width
                text: root.title
                textStyle: AppTheme.textStyles.bodyEmphasized
                elide: Text.ElideRight
            }
            AppText {
                id: subtitleText
                objectName: "tileSubtitle"
                width: Math.min(implicitWidth, parent.width)
                text: root.subtitle
                textStyle: AppTheme.textStyles.caption
                color: root.subtitleIsError ? AppTheme.semanticColors.danger : AppTheme.semanticColors.textSecondary
                elide: Text.ElideRight
                maximumLineCount: 1
                ToolTip.visible: root.subtitleTooltip && subtitleArea.containsMouse
                ToolTip.text: root.subtitle
                ToolTip.delay: 500
                MouseArea {
                    id: subtitleArea
                    objectName: "tileSubtitleArea"
                    anchors.fill: parent
                    hoverEnabled: root.subtitleTooltip || root.subtitleInteractive
                    cursorShape: root.subtitleInteractive ? Qt.PointingHandCursor : Qt.ArrowCursor
                    onClicked: if (root.subtitleInteractive) root.subtitleTapped()
                }
            }
        }
        Item {
            id: trailingBox
            width: root.trailingWidth
            height: Math.max(36, trailingSlot.height)
            anchors.verticalCenter: parent.verticalCenter
            Item {
                id: trailingSlot
                width: childrenRect.width
                height: childrenRect.height
                anchors.verticalCenter: parent.verticalCenter
                x: root.trailingAlignment === Qt.AlignRight ? trailingBox.width - width
                   : root.trailingAlignment === Qt.AlignLeft ? 0 : (trailingBox.width - width) / 2
            }
            AppIcon {
                anchors.centerIn: parent
                visible: root.showsArrow
                icon: "chevron-right"
                size: 18
                color: AppTheme.semanticColors.textTertiary
            }
        }
    }
}
