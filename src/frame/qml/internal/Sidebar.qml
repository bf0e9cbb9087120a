pragma ComponentBehavior: Bound
import QtQuick
import Pelu.Controls
import Pelu.Frame
import Pelu.I18n

// The navigation column: the four entries; an entry is selected when the shell's location
// equals its target. `activityState` (the transfer activity state; null: no
// marks) drives the marks of Sent and Received.
Rectangle {
    id: root
    property string location
    property var activityState: null

    color: AppTheme.surfaces.appBackground

    readonly property var navItems: [
        { label: I18n.nav.transfer, target: "/home", icon: AppIcons.transfer, mark: "" },
        { label: I18n.nav.sent, target: "/send", icon: AppIcons.sent, mark: "sendActive" },
        { label: I18n.nav.received, target: "/receive", icon: AppIcons.received, mark: "receiveActive" },
        { label: I18n.nav.me, target: "/me", icon: AppIcons.me, mark: "" }
    ]

    Column {
        x: AppTheme.spacings.sm
        y: 10
        width: parent.width - 2 * AppTheme.spacings.sm
        spacing: AppTheme.spacings.xs

        Repeater {
            model: root.navItems
            delegate: SidebarIconItem {
                required property var modelData
                objectName: "navItem:" + modelData.target
                width: parent.width
                iconName: modelData.icon
                label: modelData.label
                selected: root.location === modelData.target
                activityMark: modelData.mark !== "" && root.activityState !== null
                              && root.activityState[modelData.mark] === true
                onClicked: AppRouter.go(modelData.target)
            }
        }
    }
}
