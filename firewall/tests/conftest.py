from firewall.tests.generator import generator, shared_generator

__all__ = ["generator", "shared_generator"]
