"""The examples in the package's docstrings run and print what they show."""

import doctest

import pelkrand._api


def test_docstring_examples_hold():
    result = doctest.testmod(pelkrand._api)
    assert result.attempted > 0 and result.failed == 0
