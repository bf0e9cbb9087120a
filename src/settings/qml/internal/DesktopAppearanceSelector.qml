import QtQuick
import QtQuick.Controls
import Pelu.Frame
import Pelu.I18n

// The appearance choice: a button with the current choice that opens a menu of the three
// choices under it. `preference` is the holder's current value (0 system, 1 light, 2 dark);
// a chosen item is reported with `chosen`.
Item {
    id: root
    objectName: "desktop-appearance-selector"
    property int preference: 0
    property bool _isMenuOpen: false
    signal chosen(int preference)

    function label(value) {
        switch (value) {
        case 1: return I18n.me.themeLight
        case 2: return I18n.me.themeDark
        }
        return I18n.me.themeSystem
    }

    implicitWidth: 152
    implicitHeight: 36

    Rectangle {
        id: button
        anchors.fill: parent
        radius: AppTheme.radii.sm
        color: root._isMenuOpen ? AppTheme.semanticColors.accentSurface
                                : buttonArea.containsMouse ? AppTheme.semanticColors.surfaceMuted
                                                           : AppTheme.semanticColors.inputFill
        border.width: 1
        border.color: root._isMenuOpen ? AppTheme.semanticColors.primary : AppTheme.semanticColors.border

        AppText {
            objectName: "appearanceLabel"
            anchors.left: parent.left
            anchors.leftMargin: AppTheme.spacings.md
            anchors.right: chevron.left
            anchors.rightMargin: AppTheme.spacings.sm
            anchors.verticalCenter: parent.verticalCenter
            text: root.label(root.preference)
            textStyle: AppTheme.textStyles.body
            elide: Text.ElideRight
            maximumLineCount: 1
        }
        AppIcon {
            id: chevron
            anchors.right: parent.right
            anchors.rightMargin: AppTheme.spacings.sm
            anchors.verticalCenter: parent.verticalCenter
            icon: "chevron-down"
            size: 16
            color: AppTheme.semanticColors.textSecondary
            rotation: root._isMenuOpen ? 180 : 0
            Behavior on rotation { NumberAnimation { duration: 160; easing.type: Easing.OutCubic } }
        }
        MouseArea {
            id: buttonArea
            objectName: "appearanceButton"
            anchors.fill: parent
            hoverEnabled: true
            cursorShape: Qt.PointingHandCursor
            onClicked: menu.open()
        }
        ToolTip.visible: buttonArea.containsMouse && !root._isMenuOpen
        ToolTip.text: I18n.me.appearance
        ToolTip.delay: 500
    }

    Popup {
        id: menu
        objectName: "appearanceMenu"
        y: root.height + 8
        x: root.width - width
        width: Math.max(152, Math.min(196, list.implicitWidth))
        padding: AppTheme.spacings.xs
        onOpened: root._isMenuOpen = true
        onClosed: root._isMenuOpen = false
        background: Rectangle {
            radius: AppTheme.radii.sm
            color: AppTheme.semanticColors.surface
            border.width: 1
            border.color: AppTheme.semanticColors.border
            BoxShadow {
                z: -1
                shadows: AppTheme.shadows.dialog
                radius: parent.radius
            }
        }
        contentItem: Column {
            id: list
            Repeater {
                model: [0, 1, 2]
                delegate: Rectangle {
                    id: item
                    required property int modelData
                    objectName: "appearanceItem:" + modelData
                    width: menu.availableWidth
                    implicitWidth: itemLabel.implicitWidth + check.width + 3 * AppTheme.spacings.md
                    height: 40
                    radius: AppTheme.radii.xs
                    color: itemArea.containsMouse ? AppTheme.semanticColors.hoverOverlay : "transparent"
                    AppText {
                        id: itemLabel
                        anchors.left: parent.left
                        anchors.leftMargin: AppTheme.spacings.md
                        anchors.verticalCenter: parent.verticalCenter
                        text: root.label(item.modelData)
                        textStyle: AppTheme.textStyles.body
                    }
                    AppIcon {
                        id: check
                        objectName: "appearanceCheck"
                        anchors.right: parent.right
                        anchors.rightMargin: AppTheme.spacings.md
                        anchors.verticalCenter: parent.verticalCenter
                        visible: item.modelData === root.preference
                        icon: "check"
                        size: 16
                        color: AppTheme.semanticColors.primary
                    }
                    MouseArea {
                        id: itemArea
                        anchors.fill: parent
                        hoverEnabled: true
                        cursorShape: Qt.PointingHandCursor
                        onClicked: {
                            menu.close()
                            root.chosen(item.modelData)
                        }
                    }
                }
            }
        }
    }
}
