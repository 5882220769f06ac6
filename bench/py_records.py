"""The record classes as plain class statements, the way a straightforward Python implementation writes them.

Used as is by the pure-Python (ctypes) implementation, and compiled by Cython for the Cython build
(meson copies this file to cy_records.pyx): a class with __slots__ and properties.
"""


class ObjectLikeDict2(object):
    __slots__ = ["data"]

    def __init__(self, data):
        self.data = data

    def __getitem__(self, item):
        return self.data.get(item)

    def __getattr__(self, item):
        return self.data.get(item)

    def __setitem__(self, item, value):
        self.data[item] = value

    def __setattr__(self, item, value):
        if item != "data":
            self.data[item] = value
        else:
            super(ObjectLikeDict2, self).__setattr__(item, value)

    def __str__(self):
        return self.data.__str__()

    def __repr__(self):
        return self.data.__repr__()


class BarLikeDict2(object):
    __slots__ = ["data"]

    def __init__(self, data):
        self.data = data

    def __getitem__(self, item):
        return self.data.get(item)

    def __setitem__(self, item, value):
        self.data[item] = value

    def __contains__(self, key):
        return key in self.data

    def __getattr__(self, item):
        return self.data.get(item)

    def __setattr__(self, item, value):
        if item != "data":
            self.data[item] = value
        else:
            super(BarLikeDict2, self).__setattr__(item, value)

    def __str__(self):
        return self.data.__str__()

    def __repr__(self):
        return self.data.__repr__()

    @property
    def symbol(self):
        return self.data.get("symbol")

    @symbol.setter
    def symbol(self, value):
        self.data["symbol"] = value

    @property
    def eob(self):
        return self.data.get("eob")

    @eob.setter
    def eob(self, value):
        self.data["eob"] = value

    @property
    def bob(self):
        return self.data.get("bob")

    @bob.setter
    def bob(self, value):
        self.data["bob"] = value

    @property
    def open(self):
        return self.data.get("open")

    @open.setter
    def open(self, value):
        self.data["open"] = value

    @property
    def close(self):
        return self.data.get("close")

    @close.setter
    def close(self, value):
        self.data["close"] = value

    @property
    def high(self):
        return self.data.get("high")

    @high.setter
    def high(self, value):
        self.data["high"] = value

    @property
    def low(self):
        return self.data.get("low")

    @low.setter
    def low(self, value):
        self.data["low"] = value

    @property
    def volume(self):
        return self.data.get("volume")

    @volume.setter
    def volume(self, value):
        self.data["volume"] = value

    @property
    def amount(self):
        return self.data.get("amount")

    @amount.setter
    def amount(self, value):
        self.data["amount"] = value

    @property
    def pre_close(self):
        return self.data.get("pre_close")

    @pre_close.setter
    def pre_close(self, value):
        self.data["pre_close"] = value

    @property
    def position(self):
        return self.data.get("position")

    @position.setter
    def position(self, value):
        self.data["position"] = value

    @property
    def frequency(self):
        return self.data.get("frequency")

    @frequency.setter
    def frequency(self, value):
        self.data["frequency"] = value

    @property
    def receive_local_time(self):
        return self.data.get("receive_local_time")

    @receive_local_time.setter
    def receive_local_time(self, value):
        self.data["receive_local_time"] = value
