import QtQuick
import Pelu.Controls
import "pageCount.js" as PageCount

// A page that counts how many of it were made and keeps the transfer id it was made with.
AppPage {
    objectName: "countingPage"
    property string transferId
    property int category
    property string firstTransferId
    Component.onCompleted: {
        PageCount.made += 1
        firstTransferId = transferId
    }
}
