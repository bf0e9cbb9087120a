import QtQuick
import Pelu.Frame

// A page that is not built yet: its title alone.
Item {
    property string title
    AppText {
        objectName: "placeholderTitle"
        x: AppTheme.spacings.xxl
        y: AppTheme.spacings.xxl
        text: parent.title
        textStyle: AppTheme.textStyles.sectionTitle
    }
}
