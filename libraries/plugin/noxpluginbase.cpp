// noxpluginbase
