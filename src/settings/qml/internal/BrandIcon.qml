pragma ComponentBehavior: Bound
import QtQuick
import Pelu.Controls

// An SVG mark of the assets, drawn in one colour.
AppIcon {
    property string assetPath
    icon: assetPath
    size: 20
    color: AppTheme.semanticColors.textSecondary
}
