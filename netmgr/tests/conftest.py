from netmgr.tests.manager import manager

__all__ = ["manager"]
