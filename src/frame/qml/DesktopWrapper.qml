import QtQuick
import Pelu.Frame

// Wraps every page: the toast layer over the content. Put the content into `contentParent`.
ToastLayer {
    id: wrapper
}
