pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import Pelu.Controls

// The theme's buttons: "filled", "outlined", "text" or "tonal" (the neutral secondary fill).
// Without a width a button is as wide as
// its label (and icons) plus padding, at least 44 × 44; given a smaller width, the label is
// cut with an ellipsis. Corners 8; filled buttons tint by 12 % of their content colour while
// hovered or pressed, never while disabled. Space and Enter click a focused button. A pop-up button shows a trailing icon (a chevron) and is `highlighted`
// while its pop-up is open: an outlined one then takes the accent surface and border. The
// focus ring shows while the button has the keyboard focus from Tab or Backtab.
Button {
    id: control
    property string variant: "filled"
    property bool destructive: false
    property string iconName: ""
    property string trailingIconName: ""
    property real trailingIconRotation: 0
    property appTextStyle textStyle: AppTheme.textStyles.button
    property real cornerRadius: AppTheme.radii.sm
    // How long the hover and press tint takes to come and go.
    property int tintDuration: 0

    // Disabled, only the label and icons dim (to 90 %) instead of the whole button (to 50 %).
    property bool dimsContentOnly: false
    // Shows a turning 16-pixel ring in place of the icon.
    property bool busy: false

    readonly property bool showsIcon: (iconName.length > 0 || busy) && !destructive
    readonly property bool showsTrailingIcon: trailingIconName.length > 0
    readonly property color foreground: variant === "filled"
                                        ? (destructive ? "#FFFFFFFF" : AppTheme.semanticColors.onPrimary)
                                        : variant === "outlined" ? AppTheme.semanticColors.textPrimary
                                        : variant === "tonal" ? AppTheme.colorScheme.onContainer
                                        : AppTheme.semanticColors.primary

    implicitHeight: Math.max(44, implicitContentHeight + topPadding + bottomPadding)
    implicitWidth: Math.max(44, implicitContentWidth + leftPadding + rightPadding)
    leftPadding: AppTheme.spacings.lg
    rightPadding: AppTheme.spacings.lg
    topPadding: AppTheme.spacings.sm
    bottomPadding: AppTheme.spacings.sm
    hoverEnabled: true
    opacity: enabled || dimsContentOnly ? 1 : 0.5
    Keys.onReturnPressed: control.clicked()
    Keys.onEnterPressed: control.clicked()
    // Named by its label also when assistive tools came on after it was made; a user's own
    // name wins.
    Accessible.name: control.text

    contentItem: content

    // The label (and icon), centred; its natural size is independent of the width the button
    // is given.
    Item {
        id: content
        readonly property real iconsWidth: (control.showsIcon ? glyph.implicitWidth + row.spacing : 0)
                                           + (control.showsTrailingIcon ? trailingGlyph.implicitWidth + row.spacing : 0)
        implicitWidth: iconsWidth + label.implicitWidth
        implicitHeight: Math.max(control.showsIcon ? glyph.implicitHeight : 0, label.implicitHeight)
        opacity: control.enabled || !control.dimsContentOnly ? 1 : 0.9

        Row {
            id: row
            anchors.centerIn: parent
            spacing: AppTheme.spacings.sm
            AppProgressRing {
                visible: control.busy && !control.destructive
                anchors.verticalCenter: parent.verticalCenter
                width: 16
                height: 16
                color: control.foreground
            }
            AppIcon {
                id: glyph
                visible: control.showsIcon && !control.busy
                anchors.verticalCenter: parent.verticalCenter
                icon: control.iconName
                size: 16
                color: control.foreground
            }
            AppText {
                id: label
                objectName: "buttonLabel"
                anchors.verticalCenter: parent.verticalCenter
                width: Math.min(implicitWidth, content.width - content.iconsWidth)
                text: control.text
                textStyle: control.textStyle
                color: control.foreground
                elide: Text.ElideRight
                horizontalAlignment: Text.AlignHCenter
            }
            AppIcon {
                id: trailingGlyph
                objectName: "buttonTrailingIcon"
                visible: control.showsTrailingIcon
                anchors.verticalCenter: parent.verticalCenter
                icon: control.trailingIconName
                size: 16
                color: control.variant === "outlined" ? AppTheme.semanticColors.textSecondary : control.foreground
                rotation: control.trailingIconRotation
            }
        }
    }

    background: Rectangle {
        implicitWidth: 44
        implicitHeight: 44
        radius: control.cornerRadius
        color: control.variant === "filled"
               ? (control.destructive ? AppTheme.semanticColors.danger : AppTheme.semanticColors.primary)
               : control.variant === "tonal" ? AppTheme.colorScheme.container
               : control.highlighted ? AppTheme.semanticColors.accentSurface : "transparent"
        border.width: control.variant === "outlined" ? 1 : 0
        border.color: control.highlighted ? AppTheme.semanticColors.primary : AppTheme.semanticColors.border
        Rectangle {
            anchors.fill: parent
            objectName: "buttonTint"
            radius: parent.radius
            opacity: control.enabled && (control.hovered || control.down) ? 1 : 0
            color: control.variant === "filled" || control.variant === "tonal"
                   ? Qt.rgba(control.foreground.r, control.foreground.g, control.foreground.b, 0.12)
                   : AppTheme.semanticColors.hoverOverlay
            Behavior on opacity { NumberAnimation { duration: control.tintDuration } }
        }
        FocusRing {
            shown: control.visualFocus
            controlRadius: control.cornerRadius
        }
    }
}
