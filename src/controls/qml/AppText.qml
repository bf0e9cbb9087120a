import QtQuick
import Pelu.Controls

// Text in one of the theme's text styles; plain text unless told otherwise. Screen readers get
// the text as a label.
Text {
    property appTextStyle textStyle: AppTheme.textStyles.body

    Accessible.role: Accessible.StaticText
    Accessible.name: text

    color: AppTheme.semanticColors.textPrimary
    textFormat: Text.PlainText
    font.pixelSize: textStyle.size
    font.weight: textStyle.weight
    font.letterSpacing: textStyle.letterSpacing
    lineHeightMode: Text.FixedHeight
    lineHeight: textStyle.lineHeight
    verticalAlignment: Text.AlignVCenter
}
